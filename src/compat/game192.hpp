// The 1.92 game module as the game handler sees it: a tick-exact simulation of the legacy 1.92
// game behind the GameModule interface.
//
// - `running` is false until a start ends; `first_play` is true initially; `tickrate` is 960
//   when a start begins and after every tick 60 divided by the emulated frame time (clamped to
//   0.0625 to 0.25 frames, so 240 to 960); `reset_timings` takes, at the end of every tick, the
//   script runtime's blocking flag (cleared first when the previous tick had reported it).
// - init: unless headless, requests the 40-point message font (`imagine_font_40`) and the game
//   sounds and waits for both.
// - start (pack folder name, level id, level options): difficulty_mult defaults to 1 in place;
//   one seed through the input gate's next_seed for the host generator; requests the full pack
//   under "192_" + folder name unless mirrored; raises "Level with id '%s' not found",
//   "Style id cannot be 'nil'!" or "Style with id '%s' does not exist."; plays the level's
//   music (logs a missing one); lays the legacy "config.json" and then persistent_data into the
//   virtual file store; runs the level script; sets `running` last.
// - update: one tick, beginning with the input gate's update; while a blocking script call is
//   being paid off it returns at once without advancing anything (not even the gate); a level
//   change stops and restarts the module inside the tick.
// - draw: the game centred at the origin of the target (the frame time is not used).
// - get_score: the status time in seconds; get_timed_score: the accumulated real time;
//   is_dead; stop (`running` false, music stopped).
// - update_save_data: when the virtual file store holds files besides "config.json",
//   persistent_data becomes the map of them; otherwise it stays.
// - The level event "menu" calls death_callback when set and then the handler's stop. The
//   scripts' math.randomseed passes its seed through next_seed and seeds the host generator
//   with the result.
#pragma once

#include <memory>

#include "game_handler/game_module.hpp"

namespace qv::compat::game192 {

class Game : public game_handler::GameModule {
public:
    Game() { tickrate = 960; }
};

// A new module for the calling thread (defined by the 1.92 simulation; registered in
// game_handler::games once that exists).
std::shared_ptr<Game> make();

}  // namespace qv::compat::game192
