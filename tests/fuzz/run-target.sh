#!/usr/bin/env bash
# Runs one fuzz target for a fixed time on its corpus:
#   run-target.sh <program> <seconds> <work folder>
# The work folder keeps the corpus the runs grow (corpus/), the seeds the
# target writes with the engine's writers at the start of each run (seeds/)
# and every input that failed (crashes/), each with the log of its process
# (<input>.log) and, for targets that can write one, the calls it made
# (<input>.lua). Exits non-zero on any sanitizer report, crash, leak, timeout
# (10 s for one input) or out-of-memory (2 GB).
#
# FUZZ_FLAGS adds libFuzzer flags (for example -max_len=8192). With
# FUZZ_KEEP_GOING=1 a finding does not end the run: a new process goes
# on until the time is up, and the run fails at the end if anything was
# found. A target may leave a line of its own counts in <work>/summary,
# which is printed at the end.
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
rm -f "$WORK/summary" "$WORK/totals" "$WORK/totals.lock"
mkdir -p "$WORK/seeds"
KEEP_GOING=${FUZZ_KEEP_GOING:-0}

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

# Keeps the log of a failed process next to its input, and the calls the
# input makes when the target writes them (QUORVANE_FUZZ_TRACE).
keep_failure() {
  unit=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$WORK/run.log" | tail -1)
  [ -n "$unit" ] && [ -f "$unit" ] || return 1
  cp "$WORK/run.log" "$unit.log"
  QUORVANE_FUZZ_TRACE="$unit.lua" timeout 60 "$PROGRAM" -runs=1 -timeout=10 "$unit" >/dev/null 2>&1
  [ -s "$unit.lua" ] || rm -f "$unit.lua"
}

start=$(date +%s)
runs=0
status=0
failures=0
execs=0
while :; do
  left=$(( SECONDS_TOTAL - ($(date +%s) - start) ))
  [ "$left" -ge 1 ] || break
  runs=$((runs + 1))
  # shellcheck disable=SC2086 # FUZZ_FLAGS holds several words
  "$PROGRAM" -max_total_time="$left" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$WORK/crashes/" ${FUZZ_FLAGS:-} "$WORK/corpus" "$WORK/seeds" \
    >"$WORK/run.log" 2>&1
  status=$?
  # A target whose reader ends the process on purpose (a runtime error
  # inside a script call) saves that input under ended/ and exits with code
  # 3 (see Fuzz.h); the run then goes on with a new process.
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/run.log" | tail -1)
  execs=$((execs + ${n:-0}))
  if [ "$status" -eq 3 ] && grep -q "^==fuzz== ended on purpose" "$WORK/run.log"; then
    grep "^==fuzz== ended on purpose" "$WORK/run.log"
    status=0
    continue
  fi
  [ "$status" -ne 0 ] || break
  failures=$((failures + 1))
  previous=${unit:-}
  keep_failure || break
  [ "$KEEP_GOING" = "1" ] || break
  echo "$NAME: finding $failures (exit code $status): $(grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY|runtime error|==fuzz== check failed' "$WORK/run.log")"
  # An input of the corpus that fails when the corpus is read again (other
  # inputs had left the process in another state) leaves the corpus; a seed
  # that fails would fail every new process.
  rm -f "$WORK/corpus/$(basename "$unit" | sed 's/^[a-z-]*-//')"
  [ "$unit" != "$previous" ] || break
done

if [ -s "$WORK/summary" ]; then
  echo "$NAME: $(cat "$WORK/summary")"
fi
if [ "$failures" -ne 0 ]; then
  echo "$NAME: FAILED ($failures finding(s), last exit code $status); failing inputs in $WORK/crashes" >&2
  tail -n 80 "$WORK/run.log" >&2
  if [ -n "${unit:-}" ] && [ -s "$unit.lua" ]; then
    echo "$NAME: the last calls of $unit (all of them in $unit.lua):" >&2
    tail -n 8 "$unit.lua" >&2
  fi
  exit 1
fi
cov=$(grep -o 'cov: [0-9]*' "$WORK/run.log" | tail -1)
ft=$(grep -o 'ft: [0-9]*' "$WORK/run.log" | tail -1)
echo "$NAME: clean for ${SECONDS_TOTAL} s in $runs process(es): $execs executions, final ${cov:-cov: ?} ${ft:-}, corpus $(ls "$WORK/corpus" | wc -l) inputs"
