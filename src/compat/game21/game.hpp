// The record of a running 2.1 attempt: the level's parameters and status, the player, walls and
// custom walls, the three level timelines, the camera values and the pack and level being
// played. The game module owns one per thread and hands it to the per-tick logic, the effects and
// the script interface. Its operations are the game's own steps that those parts call.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "compat/game21/custom_walls.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/level_status.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/status.hpp"
#include "compat/game21/timeline.hpp"
#include "compat/game21/walls.hpp"
#include "compat/sound.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21 {
class Game;
}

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
    std::array<double, 4> flash_color{0, 0, 0, 0};
    double width = 1024;
    double height = 768;
    // Render stage 0..8 -> the level's shader for it (reset with the status).
    lua_runtime::shaders::FragmentShaders fragment_shaders;
    // The trail colour of the tick (0..255; alpha the setting `player_trail_alpha`), rewritten in
    // place every tick and handed to both particle users.
    std::array<double, 4> current_trail_color{0, 0, 0, 0};

    Settings settings;

    // The module that plays this record (its `first_play`, `preview_mode`, `death_callback`).
    Game* module = nullptr;

    game() { walls.reset(level_status); }
    // The walls keep a reference to the level status.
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
};

// The current script environment's global `name` (nil when absent).
platform::Value script_global(const std::string& name);

}  // namespace qv::compat::game21::game
