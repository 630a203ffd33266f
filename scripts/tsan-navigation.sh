#!/usr/bin/env bash
# Builds the navigation tests with ThreadSanitizer in their own build folder
# (build-tsan, or QUORVANE_TSAN_BUILD_DIR) and runs them: tile builds run on
# worker threads while the main thread queues, merges and destroys tiles.
# Line tables only: the reports name files and lines, and the build is quick.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QUORVANE_TSAN_BUILD_DIR:-build-tsan}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DQUORVANE_TSAN=ON -DQUORVANE_BUILD_BENCHMARKS=OFF -DQUORVANE_FUZZ_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
fi
cmake --build "$BUILD_DIR" --parallel "${QUORVANE_JOBS:-$(nproc)}" --target navigation_navmesh navigation_agent
# Any report fails the run.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${QUORVANE_JOBS:-$(nproc)}" -R '^Nav'
