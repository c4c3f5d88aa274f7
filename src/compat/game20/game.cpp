/*
 * Changes a running attempt when the difficulty rises, the side count changes or the player dies.
 * The methods write into the level parameters and the status, which the tick and the script
 * functions read back. The difficulty multiplier itself is applied only in the two getters, so the
 * stored speed and delay stay as they were set.
 */
#include "compat/game20/game.hpp"

#include <cmath>

#include "compat/legacy/death_shake.hpp"
#include "compat/legacy/random.hpp"
#include "compat/music.hpp"
#include "compat/sound.hpp"
#include "config.hpp"

namespace qv::compat::game20::game {

void Settings::read() {
    invincible = config::get_bool("invincible");
    black_and_white = config::get_bool("black_and_white");
    beatpulse = config::get_bool("beatpulse");
    pulse = config::get_bool("pulse");
    rotation = config::get_bool("rotation");
    _3D_enabled = config::get_bool("3D_enabled");
    sync_music_to_dm = config::get_bool("sync_music_to_dm");
    messages = config::get_bool("messages");
    _3D_max_depth = config::get_number("3D_max_depth");
    player.size = config::get_number("player_size");
    player.speed = config::get_number("player_speed");
    player.focus_speed = config::get_number("player_focus_speed");
    player.black_and_white = black_and_white;
    player.invincible = invincible;
}

// With speed_mult 1 and difficulty 2 this gives 2^0.65, about 1.57; the delay factor below falls
// to about 0.93.
double game::get_speed_mult_dm() const { return level_status.speed_mult * std::pow(difficulty_mult, 0.65); }

double game::get_delay_mult_dm() const { return level_status.delay_mult / std::pow(difficulty_mult, 0.10); }

void game::increment_difficulty() {
    sound::play_game("level_up.ogg");
    auto& ls = level_status;
    // The magnitude grows first, then the direction flips: 0.5 with a step of 0.1 becomes -0.6.
    ls.rotation_speed += ls.rotation_speed_inc * (ls.rotation_speed > 0 ? 1 : -1);
    ls.rotation_speed = -ls.rotation_speed;
    // Tested before fast_spin is refilled below, so the cap applies only when the previous spin
    // has run below 0.
    if (status.fast_spin < 0 && std::abs(ls.rotation_speed) > ls.rotation_speed_max)
        ls.rotation_speed = ls.rotation_speed_max * (ls.rotation_speed > 0 ? 1 : -1);
    status.fast_spin = ls.fast_spin;
}

void game::set_sides(double sides) {
    sound::play_game("beep.ogg");
    level_status.sides = sides < 3 ? 3 : sides;
}

void game::death(bool force) {
    sound::play_game("death.ogg");
    // A death that does not count has still played its first sound.
    if (!force && (settings.invincible || level_status.tutorial_mode)) return;
    sound::play_game("game_over.ogg");
    status.flash_effect = 255;
    legacy::death_shake::append(effect_timeline, shake);
    status.has_died = true;
    music::stop();
    attempt_ended = true;
}

void game::play_sound(const std::string& name) const {
    if (pack) sound::play_pack(*pack, name);
    else sound::play_game(name);
}

}  // namespace qv::compat::game20::game
