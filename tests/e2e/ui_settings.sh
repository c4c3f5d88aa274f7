#!/bin/bash
# Changes a setting with the keyboard alone under a virtual X server (run through xvfb-run):
# ui_settings.sh <qvane> <source dir> <save home> <output dir>. The gear opens the settings,
# their search leads to official mode, which is switched, and the close button saves.
# Copies the settings profile as it was before the close into the output dir.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"
PROFILE=$HOME_DIR/qvane/config/default.json
start_client || exit 0
cp "$PROFILE" "$OUT/before.json" 2>/dev/null
# The gear (up with nothing selected, then again: it stays); the settings drawn (the highlight
# of the first category) before the next key, since their first opening builds every row and a
# key pressed and released within one long frame is never seen.
press Up Up Return
wait_until 20 screen_shows opened 100 110 140 110 140 0 20
# Each step below is doubled where a second press stays where the first led, so that a press a
# long frame repeats or misses cannot lead astray. Up selects the search field (with nothing
# selected, then again), which takes "official" as typed text: only official mode is left. Down
# and right lead to its switch; switch it off.
press Up Up
xdotool type --delay 120 official
press Down Down Right Right Return
shot switched
# Up to the search field, right past the profile selectors to the close button, press it.
press Up Up Right Right Right Return
changed() { ! cmp -s "$PROFILE" "$OUT/before.json"; }
wait_until 10 changed
shot closed
stop_client
