#!/usr/bin/env bash
# quorvane-compare-builds TOOL BEFORE THIS: the tool's output and status on
# the two fixture modules.
set -uo pipefail
output=$("$1" "before=$2" "this=$3" -- --gtest_filter='Fixture.*')
status=$?
echo "$output"
fail() {
  echo "FAILED: $1" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status, not 1 (a build failed its tests)"
expect() {
  grep -qxF -- "$1" <<<"$output" || fail "no line '$1'"
}
expect "[ Fixture.Rows ]"
expect "  row alike: 3 of 10 lost (box floor 0)"
expect "* row by build:"
expect "    before  1 of 10 lost"
expect "    this    2 of 10 lost"
expect "  row twice: 4 of 10 lost"
expect "  row twice (2): 5 of 10 lost"
# The message of the check that failed reads as a row of that build alone.
expect "* the figure:"
expect "    before  (not printed)"
expect "    this    2 of 3"
expect "5 rows, 2 printed differently by the builds"
expect "  before prints 2 of them otherwise than this"
grep -qE "^before: passed in [0-9.e-]+ s$" <<<"$output" || fail "before did not pass"
grep -qE "^this: failed in [0-9.e-]+ s \(Fixture.Check\)$" <<<"$output" || fail "this did not fail Fixture.Check"
# A module that cannot be loaded is named, and nothing runs.
"$1" "before=$2" "missing=/nonexistent/module.so" >/dev/null 2>"${TMPDIR:-/tmp}/compare-missing.$$"
status=$?
error=$(cat "${TMPDIR:-/tmp}/compare-missing.$$")
rm -f "${TMPDIR:-/tmp}/compare-missing.$$"
[ "$status" -eq 2 ] || fail "a missing module gave status $status, not 2"
grep -q "^missing: /nonexistent/module.so" <<<"$error" || fail "the missing module was not named: $error"
echo "passed"
