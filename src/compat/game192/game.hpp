// The record of a running 1.92 attempt: everything that decides the game (level values,
// status, the three timelines, walls, player, style, events, the clock and its busy-wait
// credit, rotation, shake, the steering direction). The game module owns one; every step of a
// start and a tick, every event and every script function takes it explicitly. It holds the
// module's script runtime as a reference.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "compat/game192/events.hpp"
#include "compat/game192/level.hpp"
#include "compat/game192/player.hpp"
#include "compat/game192/status.hpp"
#include "compat/game192/style.hpp"
#include "compat/game192/timeline.hpp"
#include "compat/game192/walls.hpp"
#include "compat/game20/full_pack.hpp"

namespace qv::compat::game192::lua_runtime {
class Runtime;
}

namespace qv::compat::game192::game {

using Pack = game20::full_pack::Pack;
using PackPtr = game20::full_pack::Ptr;

// The settings that shape the simulation, read once at every start (a replay applies its own
// before the start).
struct Settings {
    bool invincible = false;
    bool black_and_white = false;
    bool beatpulse = true;
    bool pulse = true;
    bool rotation = true;
    bool _3D_enabled = true;
    bool messages = true;
    player::Settings player;

    void read();
};

struct game {
    explicit game(lua_runtime::Runtime& runtime) : lua(runtime) {}
    game(const game&) = delete;
    game& operator=(const game&) = delete;

    lua_runtime::Runtime& lua;

    level::Level level;
    status::status status;
    timeline::Timeline main_timeline, message_timeline, effect_timeline;
    walls::Walls walls;
    player::Player player;
    style::Style style;
    events::Events events;
    PackPtr pack;
    Settings settings;

    double difficulty_mult = 1;
    std::string restart_id;
    bool restart_first_time = false;
    double real_time = 0;       // seconds of ticks since the start, plus the clock's busy-wait credit
    double last_real_time = 0;
    double blocked_updates = 0;  // coming ticks skipped whole
    double current_frametime = 0.25 / 60;
    std::optional<std::string> message_text;
    double move = 0;
    double last_move = 0;
    double current_rotation = 0;  // degrees, unbounded
    double depth = 15;
    std::array<double, 2> shake{0, 0};
    bool first_play = true;
    bool preview_mode = false;
    bool headless = true;
    // A fatal death happened in this tick: the module reports it once the tick has ended.
    bool attempt_ended = false;
    // The "menu" event: after the tick, the death callback and the handler's stop.
    bool menu_requested = false;
    // The call limit ended an entry in preview mode: the handler stops the game after the tick.
    bool stop_requested = false;
    double death_score = 0, death_timed_score = 0;

    void increment_difficulty();
    void side_change(double sides);
    void set_sides(double sides);
    style::Color get_main_color(bool black_and_white) const;
    void death();
    // A game sound, else a pack's sound ("<pack id>_<file>").
    void play_sound(const std::string& name) const;
    // The pack's music of `id` (logs a missing one); segment: random when none and no seconds.
    void play_music(const std::string& id, std::optional<double> segment, std::optional<double> seconds,
                    bool random_segment) const;
};

}  // namespace qv::compat::game192::game
