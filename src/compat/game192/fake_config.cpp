/*
 * Turns a fixed template into the text of a settings file by replacing its marked places with
 * current values. The values come from the getter the caller passes or, when it passes none, from
 * the program's own `config`. The replacing itself is done by the shared legacy `fill`, so only
 * the template and the choice of source are decided here. The result is returned as a string and
 * nothing is written to disk.
 */
#include "compat/game192/fake_config.hpp"

#include "config.hpp"

namespace qv::compat::game192::fake_config {

namespace {

// Only the names in angle brackets, such as <official> or <3D_multiplier>, are filled in.
// Everything else is literal, so a script reads a width of 1024 and a volume of 100 whatever the
// player has set. The text holds `//` comments, so a strict JSON parser would reject it and its
// reader must accept them.
const char* const text192 =
    "{\n"
    "        // Online capabilities\n"
    "        \"online\": true,\n"
    "\n"
    "        // Official mode - if set to false, you won't be eligible for online scores - this setting ignores "
    "some of the customizable options\n"
    "        \"official\": <official>,\n"
    "\n"
    "        // Window options\n"
    "        \"fullscreen\": true,\n"
    "        \"fullscreen_auto_resolution\": true,\n"
    "        \"fullscreen_width\": 1024,\n"
    "        \"fullscreen_height\": 768,\n"
    "        \"windowed_auto_resolution\": true,\n"
    "        \"windowed_width\": 1024,\n"
    "        \"windowed_height\": 768,\n"
    "        \"auto_zoom_factor\": true, // Ignored in official mode\n"
    "        \"zoom_factor\": 1,\n"
    "        \"pixel_multiplier\": 1,\n"
    "        \n"
    "        // FPS options\n"
    "        \"static_frametime\": false, // Ignored in official mode\n"
    "        \"static_frametime_value\": 1,\n"
    "        \"limit_fps\": false,\n"
    "        \"vsync\": false,\n"
    "        \n"
    "        // Graphical options\n"
    "        \"no_rotation\": <no_rotation>, // Ignored in official mode\n"
    "        \"no_background\": <no_background>, // Ignored in official mode\n"
    "        \"black_and_white\": <black_and_white>, // Ignored in official mode\n"
    "        \"pulse_enabled\": <pulse_enabled>, // Ignored in official mode\n"
    "        \"beatpulse_enabled\": <beatpulse_enabled>, // Ignored in official mode\n"
    "        \"3D_enabled\": <3D_enabled>,\n"
    "        \"3D_multiplier\": <3D_multiplier>,\n"
    "        \"3D_max_depth\": <3D_max_depth>,\n"
    "        \"flash_enabled\": <flash_enabled>,\n"
    "        \n"
    "        // Audio options\n"
    "        \"no_sound\": false,\n"
    "        \"no_music\": false,\n"
    "        \"sound_volume\": 100,\n"
    "        \"music_volume\": 100,\t\n"
    "        \n"
    "        // Player options\n"
    "        \"player_speed\": <player_speed>, // Ignored in official mode\n"
    "        \"player_focus_speed\": <player_focus_speed>, // Ignored in official mode\n"
    "        \"player_size\": <player_size>, // Ignored in official mode\n"
    "        \"auto_restart\": false,\n"
    "        \n"
    "        // Scripting options\n"
    "        \"debug\": false,\n"
    "        \"show_messages\": <show_messages>,\n"
    "        \"change_styles\": true,\n"
    "        \"change_music\": true,\n"
    "        \n"
    "        // Cheats\n"
    "        \"invincible\": <invincible>, // Ignored in official mode\n"
    "\n"
    "        // Inputs\n"
    "        \"t_rotate_ccw\":\t\t[ [\"kLeft\"] ],\n"
    "        \"t_rotate_cw\":\t\t[ [\"kRight\"] ],\n"
    "        \"t_focus\":\t\t\t[ [\"kLShift\"] ],\n"
    "        \"t_exit\": \t\t\t[ [\"kEscape\"] ],\n"
    "        \"t_force_restart\": \t[ [\"kR\"], [\"kUp\"] ],\n"
    "        \"t_restart\":\t\t[ [\"kReturn\"], [\"kSpace\"] ],\n"
    "        \"t_screenshot\":\t\t[ [\"kF12\"] ]\n"
    "    }";

}  // namespace

// A default-constructed getter tests false, which is how a call without arguments reaches the
// second return.
std::string make(const legacy::fake_config::Getter& get) {
    if (get) return legacy::fake_config::fill(text192, get);
    // Each name is looked up while the text is being made, so a setting changed later does not
    // reach a text already returned.
    return legacy::fake_config::fill(text192, [](const std::string& name) { return config::get(name); });
}

}  // namespace qv::compat::game192::fake_config
