#!/usr/bin/env bash
# Runs the demonstration game on an X server of its own and plays it as a user
# would: waits for the window, presses space, S and L, closes the window, and
# checks what the program printed, the save file it wrote and that the screen
# showed the scene.
#
#   smoke.sh <program> <game folder> <window closer>
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  # Numbers of its own: xvfb-run -a picks the first free one, and two
  # started at the same moment (this and the example Lua game's test, the suite's
  # first two) can pick the same one.
  exec xvfb-run -a -n 150 -s "-screen 0 1280x1024x24" bash "$0" --inside "$@"
fi
shift
PROGRAM=$1 GAME=$2 CLOSER=$3
# On a loaded machine the server may not take connections the moment
# xvfb-run hands over (the program once failed to open the display): wait
# for it, up to 30 s.
for _ in $(seq 300); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

WORK=$(mktemp -d)
trap 'kill $PID 2>/dev/null; rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  echo "---- program output ----"
  cat "$WORK/log.txt" 2>/dev/null
  exit 1
}
# Waits up to $2 tenths of a second for the log to hold the line $1.
wait_for_line() {
  for _ in $(seq "$2"); do
    grep -qxF "$1" "$WORK/log.txt" && return 0
    kill -0 "$PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The game writes its save file into the folder it runs from.
cp -r "$GAME" "$WORK/game"
cd "$WORK/game"
rm -f save_file_output.xml
ALSOFT_DRIVERS=null "$PROGRAM" >"$WORK/log.txt" 2>&1 &
PID=$!

ID=""
for _ in $(seq 1200); do
  ID=$(xdotool search --name '^Brellmoor$' 2>/dev/null | head -n 1)
  [ -n "$ID" ] && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended before its window opened"
  sleep 0.1
done
[ -n "$ID" ] || fail "no window named Brellmoor"
wait_for_line 'Loaded an entity and stored it: Oildrum' 600 || fail "the start map's oil drums were not stored"
# The scene reaches the screen within a few frames; a loaded machine may
# take longer, so the screen is looked at again for up to a minute.
COLOURS=0
for _ in $(seq 120); do
  sleep 0.5
  import -window root "$WORK/screen.png" || fail "could not capture the screen"
  COLOURS=$(convert "$WORK/screen.png" -format '%k' info:)
  [ "$COLOURS" -gt 4 ] && break
done
[ "$COLOURS" -gt 4 ] || fail "the screen shows $COLOURS colours, not the scene"

xdotool windowfocus --sync "$ID" >/dev/null 2>&1
xdotool key --window "$ID" space
sleep 0.3
xdotool key --window "$ID" s
wait_for_line 'Game saved!' 600 || fail "S did not save the game"
[ -f save_file_output.xml ] || fail "no save_file_output.xml after S"
ENTITIES=$(grep -c '<Entity>' save_file_output.xml)
[ "$ENTITIES" -ge 5 ] || fail "the save file holds $ENTITIES entities"
for n in $(seq 0 $((ENTITIES - 1))); do
  grep -q "<ID value=\"$n\" />" save_file_output.xml || fail "the save file has no ID $n"
done
xdotool key --window "$ID" l
wait_for_line 'Game loaded!' 600 || fail "L did not load the game"

"$CLOSER" "$ID" || fail "could not ask the window to close"
for _ in $(seq 600); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$PID" 2>/dev/null && fail "the program did not end when its window closed"
wait "$PID"
STATUS=$?
[ "$STATUS" -eq 0 ] || fail "the program ended with exit code $STATUS"
if grep -q '^Error' "$WORK/log.txt"; then fail "the program printed an error"; fi
# OpenAL reports a device still open when the program ends.
if grep -q 'device not closed' "$WORK/log.txt"; then fail "the program left its sound device open"; fi
echo "The game ran: scene on screen ($COLOURS colours), saved $ENTITIES entities, loaded them, closed."
