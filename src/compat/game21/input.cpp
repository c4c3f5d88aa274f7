/*
 * Reads the keys once per tick, turns them into a direction, and lets the script's onInput replace
 * the built-in movement and swap. init() must run first, with the script's function already
 * defined.
 */
#include "compat/game21/input.hpp"

#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/sound.hpp"
#include "config.hpp"
#include "../../input.hpp"  // the input gate (this folder has its own input.hpp)

namespace qv::compat::game21::input {

using platform::Value;

void Input::init(game::game& g) {
    auto params = lua_runtime::declared_params(g.lua, "onInput");
    // The swap key is the fourth argument, so a script declaring it gets the key even where the
    // level disables swapping; otherwise it may receive nil.
    has_swap_ = params && *params > 3;
}

void Input::update(game::game& g, double frametime) {
    auto& ls = g.level_status;
    const bool focus = qv::input::get("focus");
    Value swap;
    if (has_swap_ || ls.swap_enabled.truthy()) swap = Value(qv::input::get("swap"));
    const bool right = qv::input::get("right");
    const bool left = qv::input::get("left");

    if (right && !left) {
        move = 1;
        g.last_move = 1;
    } else if (left && !right) {
        move = -1;
        g.last_move = -1;
    } else if (left && right) {
        // Both keys reverse the last single direction, so the newer key wins: right, then left as
        // well, gives -1. last_move stays untouched to keep this steady.
        move = -g.last_move;
    } else {
        move = 0;
    }

    const bool swap_enabled = ls.swap_enabled.truthy();
    g.player.update(focus, swap_enabled, frametime);
    if (g.status.has_died) return;

    Value skip = lua_runtime::run_fn_if_exists(g.lua, "onInput", {Value(frametime), Value(move), Value(focus), swap});
    // A truthy answer skips the swap handling too, including the ready signal.
    if (skip.truthy()) return;
    g.player.update_input_movement(move, ls.player_speed_mult, focus, frametime);
    if (!g.player_now_ready_to_swap && g.player.is_ready_to_swap()) {
        g.swap_particles.ready(g.player);
        g.player_now_ready_to_swap = true;
        if (config::get_bool("play_swap_sound")) sound::play_game("swap_blip.ogg");
    }
    if (swap_enabled && swap.truthy() && g.player.is_ready_to_swap()) {
        g.swap_particles.swap(g.player);
        g.perform_player_swap(true);
        g.player.reset_swap(g.get_swap_cooldown());
        g.player.set_just_swapped(true);
        g.player_now_ready_to_swap = false;
    } else {
        g.player.set_just_swapped(false);
    }
}

}  // namespace qv::compat::game21::input
