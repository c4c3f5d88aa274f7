#!/bin/bash
# Plays the client with the keyboard alone under a virtual X server (run through xvfb-run):
# ui_play.sh <qvane> <source dir> <save home> <output dir>. Writes the program's output,
# screenshots and the replay viewer's exit code and duration into the output dir.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"
mkdir -p "$HOME_DIR/qvane/packs21"
cp -r "$SRC/tests/fixtures/packs21/quick_death" "$HOME_DIR/qvane/packs21/"

start_client || exit 0
shot levelselect
# The gear, the first pack (1.92), the fixture pack; choose it; its level; start it.
press Down Down Down Return Right Return
wait_for "Opened screen	game" 1 "$LOG"
# Each death saves the attempt.
wait_until 30 has_score "*" 1
shot death1
press Up
wait_until 30 has_score "*" 2
shot death2
press Escape
wait_for "Opened screen	levelselect" 2 "$LOG"
wait_level_select_drawn
shot back
# The level row keeps the keyboard selection: start again and leave the live attempt.
press Return
wait_for "Opened screen	game" 2 "$LOG"
sleep 0.5
press Escape
wait_for "Opened screen	levelselect" 3 "$LOG"
wait_level_select_drawn
# The 1.92 pack: without its game the start fails and the level select comes back; with it the
# level plays and escape leaves it.
press Left Up Return Right Return
for _ in $(seq 200); do
  [ "$(grep -c "Opened screen	levelselect" "$LOG")" -ge 4 ] && break
  if [ "$(grep -c "Opened screen	game" "$LOG")" -ge 3 ]; then
    sleep 1
    press Escape
    wait_for "Opened screen	levelselect" 4 "$LOG"
    break
  fi
  sleep 0.1
done
sleep 0.3
shot failed_start
stop_client

REPLAY=$(find "$HOME_DIR/qvane/replays" -type f | sort | head -1)
cd "$SRC"
START=$(date +%s.%N)
"$QVANE" "${MOUNTS[@]}" --replay-viewer "$REPLAY" > "$OUT/viewer.log" 2>&1 &
VPID=$!
for _ in $(seq 300); do kill -0 $VPID 2>/dev/null || break; sleep 0.1; done
kill -0 $VPID 2>/dev/null && kill -KILL $VPID
wait $VPID
CODE=$?
END=$(date +%s.%N)
echo "$CODE $(echo "$END - $START" | bc -l 2>/dev/null || python3 -c "print($END - $START)")" > "$OUT/viewer.txt"

"$QVANE" "${MOUNTS[@]}" "$REPLAY" > "$OUT/replay.log" 2>&1 &
RPID=$!
wait_for "Opened screen	levelselect" 1 "$OUT/replay.log"
kill -TERM $RPID
wait $RPID
exit 0
