#!/usr/bin/env bash
# Installs missing packages, builds, and runs the demonstration game. Without an
# X display the program runs under Xvfb. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${QUORVANE_BUILD_DIR:-build}
# Without a sound card OpenAL Soft opens no default device; its null output
# lets the program run with working (silent) sound instead.
if [ -z "${ALSOFT_DRIVERS:-}" ] && ! compgen -G "/dev/snd/pcmC*p" >/dev/null &&
   [ -z "${PULSE_SERVER:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; then
  export ALSOFT_DRIVERS=null
fi
# The game runs from the folder the build filled with its content.
PROGRAM=$(realpath "$BUILD_DIR/src/brellmoor")
cd "$BUILD_DIR/game"
if [ -n "${DISPLAY:-}" ]; then
  exec "$PROGRAM" "$@"
else
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$PROGRAM" "$@"
fi
