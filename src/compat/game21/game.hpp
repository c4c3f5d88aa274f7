// The record of a running 2.1 attempt, as far as the player, walls, custom walls and particles
// use it. The game module owns one per thread and hands it to the per-tick logic, the effects and
// the script interface; it grows there with the rest of the attempt's state.
#pragma once

#include <array>

#include "compat/game21/custom_walls.hpp"
#include "compat/game21/level_status.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/status.hpp"
#include "compat/game21/walls.hpp"

namespace qv::compat::game21::game {

struct game {
    // Read by the walls at every creation and update (`reset` binds it), by the player's pivot
    // (`sides`), and by the input and collision steps (`swap_enabled`, `player_speed_mult`,
    // `tutorial_mode`).
    level_status::level_status level_status;
    // `radius` moves the player and walls and carries the trail; `show_player_trail` gates the
    // trail; `has_died` ends the living part of the tick.
    status::status status;

    player::Player player;
    walls::Walls walls;
    custom_walls::CustomWalls custom_walls;

    double difficulty_mult = 1;
    // Set when the player became ready to swap and the signal played; kept across starts.
    bool player_now_ready_to_swap = false;
    // The trail colour of the tick (0..255; alpha the setting `player_trail_alpha`), rewritten in
    // place every tick and handed to both particle users.
    std::array<double, 4> current_trail_color{0, 0, 0, 0};

    game() { walls.reset(level_status); }
    // The walls keep a reference to the level status.
    game(const game&) = delete;
    game& operator=(const game&) = delete;
};

}  // namespace qv::compat::game21::game
