#!/bin/bash
# Changes a setting with the keyboard alone under a virtual X server (run through xvfb-run):
# ui_settings.sh <qvane> <source dir> <save home> <output dir>. The gear opens the settings,
# the Gameplay category leads to official mode, which is switched, and the close button saves.
# Copies the settings profile as it was before the close into the output dir.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"
PROFILE=$HOME_DIR/qvane/config/default.json
start_client || exit 0
cp "$PROFILE" "$OUT/before.json" 2>/dev/null
# The gear; the settings drawn (the highlight of the first category) before the next key, since
# their first opening builds every row and a key pressed and released within one long frame is
# never seen.
press Down Return
wait_until 20 screen_shows opened 100 110 140 110 140 0 20
# The search field and the category symbols down to Gameplay (General, UI, Display, Audio,
# Gameplay): into its rows, where official mode follows the first one that is not locked;
# switch it off.
press Down Down Down Down Down Down Right Down Return
shot switched
# Back to the category symbols, up past the first to the search field (more presses stay there),
# right past the profile selectors to the close button (again), press it.
press Left Up Up Up Up Up Up Up Right Right Right Return
changed() { ! cmp -s "$PROFILE" "$OUT/before.json"; }
wait_until 10 changed
shot closed
stop_client
