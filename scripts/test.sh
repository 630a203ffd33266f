#!/usr/bin/env bash
# Installs missing packages, builds, and runs the whole test suite. Window and
# rendering tests need an X display: without one the suite runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${QUORVANE_BUILD_DIR:-build}
JOBS=$(nproc)
# Mesa's software renderer uses every core it sees; keep it from starving
# the other tests that run beside it.
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
# Sound tests use OpenAL Soft's loopback device; a machine without a sound
# card still gets a working (silent) default device.
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
# The navigation tests also run under ThreadSanitizer, in a small build of
# their own (the library and those two programs), when the whole suite runs.
if [ $# -eq 0 ] && [ "${QUORVANE_SKIP_TSAN:-0}" != "1" ]; then
  bash scripts/tsan-navigation.sh
fi
CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" "$@")
if [ -n "${DISPLAY:-}" ]; then
  "${CTEST[@]}"
else
  # -noreset: by default the server starts over whenever its last client
  # leaves, and a test connecting in that moment cannot open the display.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${CTEST[@]}"
fi
