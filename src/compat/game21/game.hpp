// The record of a running 2.1 attempt: everything that decides the game (the level's parameters
// and status, the player, walls and custom walls, the level timelines and the script's own, the
// style, the simulation generator, the death shake) and what the attempt shows of it (flash,
// particles, level shaders), with the pack and level being played. The game module owns one and
// hands it explicitly to the per-tick logic, the effects and the script interface; nothing of an
// attempt lives in per-thread state, so two games on one thread share nothing. Its operations are
// the game's own steps that those parts call.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "compat/game21/camera_shake.hpp"
#include "compat/game21/custom_timelines.hpp"
#include "compat/game21/custom_walls.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/level_status.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/random.hpp"
#include "compat/game21/status.hpp"
#include "compat/game21/style.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/game21/timeline.hpp"
#include "compat/game21/trail_particles.hpp"
#include "compat/game21/walls.hpp"
#include "compat/sound.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21::game {

// The settings that shape the simulation, read once at every start: the replay records them as
// they were then, so a change during the attempt waits for the next one.
struct Settings {
    bool invincible = false;
    double camera_shake_mult = 1;
    bool beatpulse = true;
    bool black_and_white = false;
    bool rotation = true;

    void read();
};

struct game {
    // Read by the walls at every creation and update, by the player's pivot (`sides`), and by
    // the input and collision steps (`swap_enabled`, `player_speed_mult`, `tutorial_mode`).
    level_status::level_status level_status;
    // `radius` moves the player and walls and carries the trail; `show_player_trail` gates the
    // trail; `has_died` ends the living part of the tick.
    status::status status;

    player::Player player;
    walls::Walls walls;
    custom_walls::CustomWalls custom_walls;

    full_pack::Ptr pack_data;
    std::shared_ptr<const sound::Pack> sound_pack;  // pack_data as the sound service sees it
    platform::Value level_data;
    double difficulty_mult = 1;
    std::string message_text;
    // The last one-sided steering direction; kept across starts.
    double last_move = 0;
    bool must_change_sides = false;
    double current_rotation = 0;  // degrees
    // Set when the player became ready to swap and the signal played; kept across starts.
    bool player_now_ready_to_swap = false;
    timeline::timeline main_timeline, event_timeline, message_timeline;
    custom_timelines::List custom_timelines;
    // Every game decision of the attempt draws from it (seeded at every start).
    random::Generator generator;
    // Its colours are simulation state: the script reads them.
    style::Style style;
    // The death shake's offset of the last tick.
    camera_shake::Offset death_shake{0, 0};
    std::array<double, 4> flash_color{0, 0, 0, 0};
    double width = 1024;
    double height = 768;
    // Render stage 0..8 -> the level's shader for it (reset with the status).
    lua_runtime::shaders::FragmentShaders fragment_shaders;
    lua_runtime::shaders::Shaders shaders;
    // Only seen; made at the first drawn start.
    swap_particles::SwapParticles swap_particles;
    trail_particles::TrailParticles trail_particles;
    // The trail colour of the tick (0..255; alpha the setting `player_trail_alpha`), rewritten in
    // place every tick and handed to both particle users.
    std::array<double, 4> current_trail_color{0, 0, 0, 0};

    Settings settings;

    // Set by a fatal death; the module tells the handler once the tick is over.
    bool attempt_ended = false;

    // The script runtime the attempt plays with.
    lua_runtime::Runtime& lua;

    explicit game(lua_runtime::Runtime& runtime) : lua(runtime) {}
    game(const game&) = delete;
    game& operator=(const game&) = delete;

    // Plays the beep sound; at least 3 sides.
    void set_sides(double sides);
    // max(36 * swap_cooldown_mult, 8) frames.
    double get_swap_cooldown() const;
    // speed_mult * difficulty_mult^0.65, capped by speed_max when that is above 0.
    double get_speed_mult_dm() const;
    void increment_difficulty();
    void perform_player_swap(bool play_sound);
    // A collision or a kill step; fatal when forced or neither tutorial mode nor `invincible`.
    void death(bool force = false);
    // A level or game sound by name, through the running pack.
    void play_pack_sound(const std::string& name) const;
    // The script environment's global `name` (nil when absent).
    platform::Value script_global(const std::string& name) const;
};

}  // namespace qv::compat::game21::game
