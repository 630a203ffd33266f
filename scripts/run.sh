#!/usr/bin/env bash
# Installs missing packages, builds, and runs the demonstration game (or, while
# the game is not part of the build, the engine's console program). Without an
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
if [ -x "$BUILD_DIR/src/brellmoor" ]; then
  PROGRAM=$(realpath "$BUILD_DIR/src/brellmoor")
  cd assets
else
  PROGRAM=$(realpath "$BUILD_DIR/tools/quorvane-console")
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$PROGRAM" "$@"
else
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$PROGRAM" "$@"
fi
