#!/usr/bin/env bash
# Plays the example Lua game on an X server of its own: waits until the boxes
# rest on the floor and the map's component has moved its block, presses
# Space (the game's KeyHit and the component's OnKeyDown must both hear it),
# then Escape, and checks that the game ended cleanly. Xvfb has no vertical
# sync, so the frame rate the game reports shows its own pacing at work.
#
#   lua_game.sh <host program> <example folder>
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  # Numbers of its own: xvfb-run -a picks the first free one, and two
  # started at the same moment (this and the game's smoke test, the suite's
  # first two) can pick the same one.
  exec xvfb-run -a -n 170 -s "-screen 0 1280x1024x24" bash "$0" --inside "$@"
fi
shift
PROGRAM=$1 EXAMPLE=$2
# On a loaded machine the server may not take connections the moment
# xvfb-run hands over (the program once failed to open the display): wait
# for it, up to 30 s.
for _ in $(seq 300); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

WORK=$(mktemp -d)
PID=""
trap 'kill $PID 2>/dev/null; rm -rf "$WORK"' EXIT
FAILURES=()
fail() { FAILURES+=("$*"); }
report() {
  echo "---- game output ----"
  cat "$WORK/log.txt" 2>/dev/null
  if [ ${#FAILURES[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${FAILURES[@]}"
    exit 1
  fi
  echo "The example game ran: the boxes came to rest, the component moved its block and heard Space, at most 60 frames a second."
  exit 0
}
# Waits up to $2 tenths of a second for the log to hold the line $1.
wait_for_line() {
  for _ in $(seq "$2"); do
    grep -qxF "$1" "$WORK/log.txt" && return 0
    kill -0 "$PID" 2>/dev/null || { grep -qxF "$1" "$WORK/log.txt"; return; }
    sleep 0.1
  done
  return 1
}

cp -r "$EXAMPLE" "$WORK/game"
cd "$WORK/game"
# The game ends itself after ten minutes, whatever happens.
ALSOFT_DRIVERS=null "$PROGRAM" +script game.lua +seconds 600 >"$WORK/log.txt" 2>&1 &
PID=$!

ID=""
for _ in $(seq 1200); do
  ID=$(xdotool search --name '^Quorvane example$' 2>/dev/null | head -n 1)
  [ -n "$ID" ] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ID" ] || { fail "no window named \"Quorvane example\""; report; }

wait_for_line 'The boxes came to rest on the floor' 1800 || fail "the boxes did not come to rest on the floor"
wait_for_line 'The mover component moved its entity' 600 || fail "the map's component did not move its entity"

xdotool windowfocus --sync "$ID" >/dev/null 2>&1
xdotool key --window "$ID" space
wait_for_line 'The game heard KeyHit(Key.Space)' 600 || fail "window:KeyHit did not report Space"
wait_for_line 'Mover heard OnKeyDown(32)' 600 || fail "the component's OnKeyDown did not hear Space"

xdotool key --window "$ID" Escape
wait_for_line 'The game ended' 600 || fail "Escape did not end the game"
for _ in $(seq 600); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$PID" 2>/dev/null; then
  fail "the program did not end after the game"
else
  wait "$PID"
  STATUS=$?
  [ "$STATUS" -eq 0 ] || fail "the program ended with exit code $STATUS"
fi
grep -qE '^(Error|Lua Error)' "$WORK/log.txt" && fail "the game printed an error"
# "The game drew N frames in T ms": at most about 60 frames a second (each
# frame waits out 16 ms, measured by a millisecond clock).
read -r FRAMES MS < <(sed -n 's/^The game drew \([0-9]*\) frames in \([0-9]*\) ms$/\1 \2/p' "$WORK/log.txt")
if [ -z "${FRAMES:-}" ] || [ "${MS:-0}" -le 0 ]; then
  fail "the game did not report its frames"
elif [ $((FRAMES * 1000)) -gt $((MS * 70)) ]; then
  fail "the game drew $FRAMES frames in $MS ms: more than 60 a second"
fi
grep -q 'Time is up' "$WORK/log.txt" && fail "the game ran out of time"
report
