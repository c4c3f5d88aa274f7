#!/bin/bash
# Plays the client with the keyboard alone under a virtual X server (run through xvfb-run):
# ui_play.sh <qvane> <source dir> <save home> <output dir>. Writes the program's output,
# screenshots and the replay viewer's exit code and duration into the output dir.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
export XDG_DATA_HOME=$HOME_DIR ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11
mkdir -p "$HOME_DIR/qvane/packs21" "$OUT"
cp -r "$SRC/tests/fixtures/packs21/quick_death" "$HOME_DIR/qvane/packs21/"
MOUNTS=()
for v in 192 20 21; do MOUNTS+=(--mount-pack-folder $v "$SRC/examples/packs$v"); done

# Held long enough for a slow frame to see it (key repeat polls the held state once a frame).
press() { for k in "$@"; do xdotool keydown "$k"; sleep 0.25; xdotool keyup "$k"; sleep 0.35; done; }
shot() { ffmpeg -loglevel error -y -f x11grab -video_size 1280x720 -i "$DISPLAY" -frames:v 1 "$OUT/$1.png"; }
# Waits until the log holds the line at least n times (at most 20 s).
wait_for() {
  local text=$1 n=$2 log=$3
  for _ in $(seq 200); do
    [ "$(grep -c -- "$text" "$log")" -ge "$n" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$text' x$n" >> "$OUT/script.log"
  return 1
}

LOG=$OUT/qvane.log
cd "$SRC"
"$QVANE" "${MOUNTS[@]}" > "$LOG" 2>&1 &
PID=$!
wait_for "Opened screen	levelselect" 1 "$LOG"
sleep 0.5
W=$(xdotool search --pid $PID 2>/dev/null | tail -1)
[ -n "$W" ] || W=$(xdotool search --name "." | tail -1)
xdotool windowfocus "$W"
shot levelselect
# The gear, the first pack (1.92), the fixture pack; choose it; its level; start it.
press Down Down Down Return Right Return
wait_for "Opened screen	game" 1 "$LOG"
sleep 4
shot death1
press Up
sleep 4
shot death2
press Escape
wait_for "Opened screen	levelselect" 2 "$LOG"
sleep 0.5
shot back
# The level row keeps the keyboard selection: start again and leave the live attempt.
press Return
wait_for "Opened screen	game" 2 "$LOG"
sleep 0.5
press Escape
wait_for "Opened screen	levelselect" 3 "$LOG"
sleep 0.3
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
kill -TERM $PID
wait $PID
echo "client $?" >> "$OUT/script.log"

REPLAY=$(find "$HOME_DIR/qvane/replays" -type f | sort | head -1)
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
