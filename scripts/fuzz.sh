#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for longer than the test
# suite does:
#   scripts/fuzz.sh [target ...]        every target when none is named
# FUZZ_SECONDS sets the time per target (60 by default), FUZZ_JOBS how many
# run at once (up to 4). A finding does not end a target's run: a new
# process goes on until its time is up (FUZZ_KEEP_GOING=0 stops at the
# first), and the run fails at the end. Each target keeps its work folder in
# <build>/fuzz-runs/<target>: the corpus grown so far (corpus/) and every
# input that failed (crashes/, with the log of its process), which is what a
# regression test is made from.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=$(realpath -m "${QUORVANE_BUILD_DIR:-build}")
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-$(nproc)}
[ "$JOBS" -le 4 ] || JOBS=4

cmake -DSOURCE_DIR="$PWD" -DBINARY_DIR="$BUILD_DIR/fuzz" -P tests/fuzz/BuildFuzzTree.cmake

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    TARGETS+=("${n%_fuzz}")
  done
fi

mkdir -p "$BUILD_DIR/fuzz-runs"
export QUORVANE_SOURCE_DIR="$PWD"
export FUZZ_KEEP_GOING=${FUZZ_KEEP_GOING:-1}
status=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} \
  bash tests/fuzz/run-target.sh "$BUILD_DIR/fuzz/tests/fuzz/fuzz_{}" "$SECONDS_EACH" "$BUILD_DIR/fuzz-runs/{}" \
  || status=$?
if [ "$status" -ne 0 ]; then
  echo "Some targets failed; their failing inputs are in $BUILD_DIR/fuzz-runs/<target>/crashes" >&2
  exit 1
fi
