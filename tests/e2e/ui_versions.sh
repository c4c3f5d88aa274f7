#!/bin/bash
# Plays a 1.92 and a 2.0 example level with the keyboard alone under a virtual X server (run
# through xvfb-run): ui_versions.sh <qvane> <source dir> <save home> <output dir>. Records the
# start (the loading screen, then the level select), starts the first 1.92 level, lets it end and goes back, walks the pack column down from the 1.92 pack
# (each pack chosen shows its levels), and does the same with the first 2.0 level.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"
# The start recorded at 20 frames a second, for the loading screen.
ffmpeg -loglevel error -y -f x11grab -framerate 20 -video_size 1280x720 -i "$DISPLAY" -t 30 -c:v ffv1 -flush_packets 1 "$OUT/start.mkv" &
FPID=$!
wait_until 10 test -s "$OUT/start.mkv"
start_client
STARTED=$?
kill -INT $FPID
wait $FPID
[ $STARTED = 0 ] || exit 0
shot levelselect
# A pack's first level: the first press selects it (it is already), the second starts it.
play() {
  local pack=$1 n=$2
  press Right Return
  wait_for "Opened screen	game" "$n" "$LOG" || { shot "not_started_$pack"; return 1; }
  # The player does not steer: the walls end the attempt, which is saved at the death.
  wait_until 30 has_score "$pack" || return 1
  shot "dead_$pack"
  press Escape
  wait_for "Opened screen	levelselect" $((n + 1)) "$LOG" && wait_level_select_drawn
}
# The gear (up with nothing selected, then again: it stays), the first pack: 1.92.
press Up Up Down
play qv_basics192 1
# Back to the pack column, then each pack below chosen in turn down to the 2.0 one, the last (a
# step down from it stays there).
press Left
for _ in $(seq 8); do
  press Down Return
  log_count_at_least "Processed request for 'preview_data_20_qv_basics20'" 1 "$LOG" && break
done
play qv_basics20 2
stop_client
