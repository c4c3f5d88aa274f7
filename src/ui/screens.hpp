// The client's screens ("loading", "levelselect", "game") and their wiring into the game
// handler (the per-tick hook, the death overlay's keys, the level select's score), the input
// gate's on-screen buttons, the setting `background_preview` and the main loop's background
// preview. Called once in the thread that runs the UI.
#pragma once

namespace qv::ui::screens {

void install();

}  // namespace qv::ui::screens
