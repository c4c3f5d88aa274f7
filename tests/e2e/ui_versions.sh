#!/bin/bash
# Plays a 2.0 and a 1.92 example level with the keyboard alone under a virtual X server (run
# through xvfb-run): ui_versions.sh <qvane> <source dir> <save home> <output dir>. Walks the
# pack column top to bottom (each pack chosen shows its levels), starts the first 2.0 level,
# lets it end and goes back, then does the same with the first 1.92 level.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"
start_client || exit 0
shot levelselect
# The gear, the first pack, then each pack below it chosen in turn: the last is the 2.0 one.
press Down Down
for _ in 1 2 3; do press Down Return; done
# Its first level: the first press selects it (it is already), the second starts.
play() {
  local pack=$1 n=$2
  press Right Return
  wait_for "Opened screen	game" "$n" "$LOG" || return 1
  # The player does not steer: the walls end the attempt, which is saved at the death.
  wait_until 30 has_score "$pack" || return 1
  shot "dead_$pack"
  press Escape
  wait_for "Opened screen	levelselect" $((n + 1)) "$LOG"
}
play qv_basics20 1
# Back to the pack column (the 2.0 pack stays chosen) and up to the 1.92 pack.
press Left Up Up Up Return
play qv_basics192 2
stop_client
