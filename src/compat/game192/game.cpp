/*
 * Carries out the larger changes of a running attempt: difficulty steps, side changes, death,
 * sounds and music. A difficulty step alters the rotation at once but puts the side change at the
 * head of the main timeline, where it waits until the walls are gone. Death only records scores
 * and raises flags on the shared record; the rest of the tick still runs and the owner acts on the
 * flags afterwards.
 */
#include "compat/game192/game.hpp"

#include <cmath>

#include "compat/game192/lua_runtime.hpp"
#include "compat/legacy/death_shake.hpp"
#include "compat/legacy/random.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/music.hpp"
#include "compat/numeric.hpp"
#include "compat/sound.hpp"
#include "config.hpp"
#include "log.hpp"

namespace qv::compat::game192::game {

using platform::Value;

void Settings::read() {
    invincible = config::get_bool("invincible");
    black_and_white = config::get_bool("black_and_white");
    beatpulse = config::get_bool("beatpulse");
    pulse = config::get_bool("pulse");
    rotation = config::get_bool("rotation");
    _3D_enabled = config::get_bool("3D_enabled");
    messages = config::get_bool("messages");
    player.size = config::get_number("player_size");
    player.speed = config::get_number("player_speed");
    player.focus_speed = config::get_number("player_focus_speed");
    player.invincible = invincible;
}

void game::increment_difficulty() {
    sound::play_game("level_up.ogg");
    // The speed first grows away from zero and then changes direction: 0.5 with an increment of
    // 0.1 becomes 0.6, then -0.6. A speed of exactly 0 counts as negative here, so it becomes -0.1
    // and then 0.1.
    double r = level.number("rotation_speed");
    level.set_value("rotation_speed", Value(r + level.number("rotation_increment") * (r > 0 ? 1 : -1)));
    level.set_value("rotation_speed", Value(-level.number("rotation_speed")));
    if (status.fast_spin < 0) {
        // `rotation_speed_max` has no converter, so `read` returns it as stored and a text such as
        // "2.5" is turned into a number here. With a maximum of 2, a speed of -2.3 becomes -2: the
        // limit keeps the direction.
        const double max = level::coerce(level.read("rotation_speed_max")).value_or(0);
        r = level.number("rotation_speed");
        if (std::abs(r) > max) level.set_value("rotation_speed", Value(max * (r > 0 ? 1 : -1)));
    }
    status.fast_spin = level.number("fast_spin");
    // The number of sides is drawn when the action runs, so it uses the limits in force at that
    // moment.
    main_timeline.at_start_do([this] {
        side_change(legacy::random::integer(level.number("sides_min"), level.number("sides_max")));
    });
}

void game::side_change(double sides) {
    if (walls.size() > 0) {
        // Retried after each frame of waiting until no wall is left; then the rest of the
        // pattern is dropped.
        main_timeline.at_start_do([this] {
            main_timeline.clear();
            main_timeline.reset();
        });
        // Each insertion at the start goes ahead of the earlier ones, so these run in reverse:
        // wait, retry, clear. The retry keeps the `sides` already drawn instead of drawing again.
        main_timeline.at_start_do([this, sides] { side_change(sides); });
        main_timeline.at_start_wait(1);
        return;
    }
    // The callback runs before the values below change, so the script still sees the old
    // multiplier and side count.
    lua.run_fn_if_exists(*this, "onIncrement");
    level.set_value("speed_multiplier", Value(level.number("speed_multiplier") + level.number("speed_increment")));
    level.set_value("delay_increment", Value(level.number("delay_multiplier") + level.number("delay_increment")));
    if (status.random_side_changes_enabled) set_sides(sides);
}

void game::set_sides(double sides) {
    // Halves go to the even neighbour and the result wraps like an unsigned 32-bit integer: 4.5
    // gives 4, 5.5 gives 6 and -1 gives 4294967295.
    double n = numeric::floored_mod(numeric::round_to_even(sides), 4294967296.0);
    sound::play_game("beep.ogg");
    // Written as a negation so that NaN, which fails every comparison, also becomes 3.
    if (!(n >= 3)) n = 3;
    level.set_value("sides", Value(n));
}

style::Color game::get_main_color(bool black_and_white) const {
    style::Color c = style.get_main_color();
    // Only red, green and blue turn white; the fourth component keeps the style's value.
    if (black_and_white) c[0] = c[1] = c[2] = 255;
    return c;
}

void game::death() {
    sound::play_game("death.ogg");
    sound::play_game("game_over.ogg");
    // An invincible player still hears both sounds, but the attempt goes on unchanged.
    if (settings.invincible) return;
    status.flash_effect = 255;
    legacy::death_shake::append(effect_timeline, shake);
    status.has_died = true;
    music::stop();
    // The score the death callback saves excludes this tick's time step.
    death_score = status.current_time;
    death_timed_score = real_time;
    attempt_ended = true;
}

void game::play_sound(const std::string& name) const {
    if (pack) sound::play_pack(*pack, name);
    else sound::play_game(name);
}

void game::play_music(const std::string& id, std::optional<double> segment, std::optional<double> seconds,
                      bool random_segment) const {
    // Without a pack the lookup counts as a missing id and is logged the same way.
    auto m = pack ? pack->music(Value(id)) : nullptr;
    if (!m) {
        log::Logger("compat.game192")("Music with id '" + legacy::sandbox::escape_control(id) + "' not found");
        return;
    }
    // Stopped only once the new track is found, so an unknown id leaves the current music playing.
    music::stop();
    // A position in seconds wins over a segment when both are given.
    if (seconds) music::play(m, Value(), *seconds);
    else if (segment) music::play(m, Value(*segment));
    else music::play(m, Value(random_segment));
}

}  // namespace qv::compat::game192::game
