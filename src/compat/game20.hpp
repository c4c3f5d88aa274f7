// The 2.0 game module as the game handler sees it: a tick-exact simulation of the legacy 2.0
// game behind the GameModule interface.
//
// - `running`; `first_play` true initially; `tickrate` 120, never changed; no reset_timings.
// - init: unless headless makes its quad batch, requests the 38-point message font
//   (`imagine_font_38`) and the game sounds, and compiles its 3D layer shader.
// - start (pack id, which is the folder name, level id, level options): difficulty_mult
//   defaults to 1 in place; one seed through next_seed; the full pack under "20_" + id unless
//   mirrored; lays "config.json" and persistent_data into the virtual file store; runs the
//   level script; sets `running` last.
// - update (one tick of 1/120 second beginning with the input gate's update), draw, get_score
//   (the status time), get_timed_score (the real time), is_dead, stop (with the music) and
//   update_save_data (the virtual files without "config.json" when there are any), as 1.92.
#pragma once

#include <memory>

#include "game_handler/game_module.hpp"

namespace qv::compat::game20 {

class Game : public game_handler::GameModule {
public:
    Game() { tickrate = 120; }
};

// A new module for the calling thread (defined by the 2.0 simulation; registered in
// game_handler::games once that exists).
std::shared_ptr<Game> make();

}  // namespace qv::compat::game20
