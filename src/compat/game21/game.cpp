/*
 * Holds the game's rules for sides, swaps, speed, difficulty steps and death. They work on the
 * shared level_status and status records, call the level script's hooks at fixed points and play
 * the matching sounds.
 */
#include "compat/game21/game.hpp"

#include <algorithm>
#include <cmath>

#include "compat/numeric.hpp"
#include "compat/game21/camera_shake.hpp"
#include "compat/game21/flash.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/music.hpp"
#include "config.hpp"

namespace qv::compat::game21::game {

using numeric::float_round;

void Settings::read() {
    invincible = config::get_bool("invincible");
    camera_shake_mult = config::get_number("camera_shake_mult");
    beatpulse = config::get_bool("beatpulse");
    black_and_white = config::get_bool("black_and_white");
    rotation = config::get_bool("rotation");
}

void game::play_pack_sound(const std::string& name) const {
    if (sound_pack) sound::play_pack(*sound_pack, name);
    else sound::play_game(name);
}

void game::set_sides(double sides) {
    play_pack_sound(level_status.beep_sound);
    // The sound plays even if the count stays the same; fewer than 3 sides become 3.
    level_status.sides = sides < 3 ? 3 : sides;
}

// The floor of 8 takes over below a multiplier of about 0.22: 0.2 would give 7.2.
double game::get_swap_cooldown() const { return std::max(36 * level_status.swap_cooldown_mult, 8.0); }

double game::get_speed_mult_dm() const {
    const double r = level_status.speed_mult * std::pow(difficulty_mult, 0.65);
    // Written as a negated "less than" so that a NaN result also falls back to the limit.
    if (level_status.has_speed_max_limit() && !(r < level_status.speed_max)) return level_status.speed_max;
    return r;
}

void game::increment_difficulty() {
    sound::play_game("level_up.ogg");
    auto& ls = level_status;
    // Taken before the change so the cap keeps the direction: 0.5 with step 0.1 and maximum 0.55
    // is capped to 0.55, then turned to -0.55. A speed of 0 counts as negative.
    const double sign = ls.rotation_speed > 0 ? 1 : -1;
    ls.rotation_speed = float_round(ls.rotation_speed + ls.rotation_speed_inc * sign);
    if (std::abs(ls.rotation_speed) > ls.rotation_speed_max) ls.rotation_speed = ls.rotation_speed_max * sign;
    ls.rotation_speed = -ls.rotation_speed;
    status.fast_spin = ls.fast_spin;
}

void game::perform_player_swap(bool play_sound) {
    player.player_swap();
    // Runs after the swap, so the script sees the player already swapped.
    lua_runtime::run_fn_if_exists(lua, "onCursorSwap");
    if (play_sound) play_pack_sound(level_status.swap_sound);
}

void game::death(bool force) {
    if (status.has_died) return;
    lua_runtime::run_fn_if_exists(lua, "onPreDeath");
    play_pack_sound(level_status.death_sound);
    // In tutorial mode or when invincible, has_died stays false, so each further call runs
    // onPreDeath and the sound again; force skips this exemption.
    if (force || !(level_status.tutorial_mode.truthy() || settings.invincible)) {
        lua_runtime::run_fn_if_exists(lua, "onDeath");
        camera_shake::start(status, settings.camera_shake_mult);
        music::stop();
        flash::start_white(flash_color, status);
        status.has_died = true;
        attempt_ended = true;
    }
}

platform::Value game::script_global(const std::string& name) const { return lua_runtime::global(lua, name); }

}  // namespace qv::compat::game21::game
