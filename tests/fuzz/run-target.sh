#!/usr/bin/env bash
# Runs one fuzz target for a fixed time on its corpus:
#   run-target.sh <program> <seconds> <work folder>
# The work folder keeps the corpus the runs grow (corpus/), the seeds the
# target writes with the engine's writers at the start of each run (seeds/)
# and every input that failed (crashes/). Exits non-zero on any sanitizer
# report, crash, leak, timeout (10 s for one input) or out-of-memory (2 GB).
set -uo pipefail
PROGRAM=$(realpath "$1")
SECONDS_TOTAL=$2
WORK=$(realpath -m "$3")
NAME=$(basename "$PROGRAM")
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=${QUORVANE_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}

if [ ! -x "$PROGRAM" ]; then
  echo "$NAME: no program at $PROGRAM (build the fuzz tree first)" >&2
  exit 1
fi
mkdir -p "$WORK/corpus" "$WORK/crashes"
rm -rf "$WORK/seeds"
mkdir -p "$WORK/seeds"

# Third-party leaks are suppressed by name in the project's one suppression
# file; every finding in the engine stays a finding.
export LSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QUORVANE_FUZZ_WORK="$WORK"

if ! QUORVANE_FUZZ_SEEDS="$WORK/seeds" "$PROGRAM" >"$WORK/seeds.log" 2>&1; then
  echo "$NAME: writing the seeds failed" >&2
  cat "$WORK/seeds.log" >&2
  exit 1
fi

# A target whose reader ends the process on purpose (a runtime error inside
# a script call) saves that input under ended/ and exits with code 3 (see
# Fuzz.h); the run then goes on with a new process until the time is up.
start=$(date +%s)
runs=0
status=0
execs=0
while :; do
  left=$(( SECONDS_TOTAL - ($(date +%s) - start) ))
  [ "$left" -ge 1 ] || break
  runs=$((runs + 1))
  "$PROGRAM" -max_total_time="$left" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$WORK/crashes/" "$WORK/corpus" "$WORK/seeds" \
    >"$WORK/run.log" 2>&1
  status=$?
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/run.log" | tail -1)
  execs=$((execs + ${n:-0}))
  if [ "$status" -eq 3 ] && grep -q "^==fuzz== ended on purpose" "$WORK/run.log"; then
    grep "^==fuzz== ended on purpose" "$WORK/run.log"
    status=0
    continue
  fi
  break
done

if [ "$status" -ne 0 ]; then
  echo "$NAME: FAILED (exit code $status); failing inputs in $WORK/crashes" >&2
  tail -n 80 "$WORK/run.log" >&2
  exit 1
fi
cov=$(grep -o 'cov: [0-9]*' "$WORK/run.log" | tail -1)
ft=$(grep -o 'ft: [0-9]*' "$WORK/run.log" | tail -1)
echo "$NAME: clean for ${SECONDS_TOTAL} s in $runs process(es): $execs executions, final ${cov:-cov: ?} ${ft:-}, corpus $(ls "$WORK/corpus" | wc -l) inputs"
