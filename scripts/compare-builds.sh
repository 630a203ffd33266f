#!/usr/bin/env bash
# Runs a physics test program's tables in the engine as it was at earlier
# commits and as it is in this tree, one after the other in one process, and
# prints their figures side by side (tools/physicsbuilds):
#
#   scripts/compare-builds.sh PROGRAM COMMIT... [-- TEST ARGUMENTS...]
#   scripts/compare-builds.sh physics_terrain_throws HEAD~1 -- --gtest_filter='*Cleft*'
#
# The engine of each commit is this tree with src/ as it was then, built in
# build-compare/<commit>/; every build runs this tree's tests. Switches in
# the environment (QUORVANE_FULL_THROWS=1 and the like) reach all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n 2,11p "$0" >&2
  exit 2
fi
program=$1
shift
commits=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  commits+=("$(git rev-parse --verify --short "$1^{commit}")")
  shift
done
[ $# -gt 0 ] && shift
BUILD_DIR=${QUORVANE_BUILD_DIR:-build}
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja "${LAUNCHER[@]}"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target quorvane-compare-builds "${program}_tables"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
modules=()
for commit in "${commits[@]}"; do
  # The commit's tree is written anew from a staged copy, file by file where
  # a file differs, so that its build redoes only what changed since its last.
  tree=build-compare/$commit/tree
  rm -rf "${stage:?}"/*
  git ls-files -z --cached --others --exclude-standard -- . ':!src' ':!build*' |
    tar --null --ignore-failed-read -cf - -T - 2>/dev/null | tar -xf - -C "$stage"
  git archive "$commit" src | tar -xf - -C "$stage"
  mkdir -p "$tree"
  (cd "$stage" && find . -type f -print0) | while IFS= read -r -d '' file; do
    if ! cmp -s "$stage/$file" "$tree/$file"; then
      mkdir -p "$(dirname "$tree/$file")"
      cp "$stage/$file" "$tree/$file"
    fi
  done
  (cd "$tree" && find . -type f -print0) | while IFS= read -r -d '' file; do
    [ -e "$stage/$file" ] || rm "$tree/$file"
  done
  build=build-compare/$commit/build
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$tree" -B "$build" -G Ninja -DQUORVANE_BUILD_BENCHMARKS=OFF "${LAUNCHER[@]}"
  fi
  cmake --build "$build" --parallel "$(nproc)" --target "${program}_tables"
  modules+=("$commit=$build/tests/${program}_tables.so")
done

"$BUILD_DIR/tools/physicsbuilds/quorvane-compare-builds" "${modules[@]}" \
  "this=$BUILD_DIR/tests/${program}_tables.so" -- "$@"
