// The record of a running 2.0 attempt: everything that decides the game (level, level
// parameters, status, the four timelines, walls, player, style, rotation, shake, the steering
// direction and the pending side change). The game module owns one; every step of a start and a
// tick, and every script function, takes it explicitly. It holds the module's script runtime as
// a reference.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "compat/game20/full_pack.hpp"
#include "compat/game20/level.hpp"
#include "compat/game20/level_status.hpp"
#include "compat/game20/player.hpp"
#include "compat/game20/status.hpp"
#include "compat/game20/style.hpp"
#include "compat/game20/timeline.hpp"
#include "compat/game20/walls.hpp"

namespace qv::compat::game20::lua_runtime {
class Runtime;
}

namespace qv::compat::game20::game {

// The settings that shape the simulation, read once at every start (a replay applies its own
// before the start, so a change during the attempt waits for the next one).
struct Settings {
    bool invincible = false;
    bool black_and_white = false;
    bool beatpulse = true;
    bool pulse = true;
    bool rotation = true;
    bool _3D_enabled = true;
    bool sync_music_to_dm = true;
    bool messages = true;
    double _3D_max_depth = 100;
    player::Settings player;

    void read();
};

struct game {
    explicit game(lua_runtime::Runtime& runtime) : lua(runtime) {}
    game(const game&) = delete;
    game& operator=(const game&) = delete;

    lua_runtime::Runtime& lua;

    level::level level;
    level_status::level_status level_status;
    status::status status;
    timeline::Timeline main_timeline, event_timeline, message_timeline, effect_timeline;
    walls::Walls walls;
    player::Player player;
    style::Style style;
    full_pack::Ptr pack;
    Settings settings;

    std::string message_text;
    double real_time = 0;  // seconds of ticks since the start
    double difficulty_mult = 1;
    double current_rotation = 0;  // degrees, in [0, 360)
    std::array<double, 2> shake{0, 0};
    double move = 0;
    double last_move = 0;  // kept across starts
    bool must_change_sides = false;
    double depth = 0;  // 3D layers
    bool first_play = true;
    // A fatal death happened in this tick: the module reports it once the tick has ended.
    bool attempt_ended = false;

    // speed_mult * dm^0.65 and delay_mult / dm^0.10.
    double get_speed_mult_dm() const;
    double get_delay_mult_dm() const;
    void increment_difficulty();
    // Plays "beep.ogg"; at least 3 sides.
    void set_sides(double sides);
    void death(bool force);
    // A game sound, else a pack's sound ("<pack id>_<file>").
    void play_sound(const std::string& name) const;
};

}  // namespace qv::compat::game20::game
