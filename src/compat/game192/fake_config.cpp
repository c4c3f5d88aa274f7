#include "compat/game192/fake_config.hpp"

#include "config.hpp"
#include "log.hpp"

namespace qv::compat::game192::fake_config {

using platform::Value;

namespace {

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

std::string text_of(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? "true" : "false";
    if (v.is_number()) return log::format_number(v.as_number());
    if (v.is_string()) return v.as_string();
    if (v.is_nil()) return "false";
    return log::to_text(v);
}

Value negated(const Value& v) { return Value(!v.truthy()); }

}  // namespace

std::string fill(std::string text, const Getter& get) {
    const std::pair<const char*, Value> values[] = {
        {"official", get("official_mode")},
        {"no_rotation", negated(get("rotation"))},
        {"no_background", negated(get("background"))},
        {"black_and_white", get("black_and_white")},
        {"pulse_enabled", get("pulse")},
        {"beatpulse_enabled", get("beatpulse")},
        {"3D_enabled", get("3D_enabled")},
        {"3D_multiplier", get("3D_multiplier")},
        {"3D_max_depth", get("3D_max_depth")},
        {"flash_enabled", get("flash")},
        {"player_speed", get("player_speed")},
        {"player_focus_speed", get("player_focus_speed")},
        {"player_size", get("player_size")},
        {"show_messages", get("messages")},
        {"invincible", get("invincible")},
    };
    for (const auto& [name, value] : values) {
        const std::string placeholder = std::string("<") + name + ">";
        const std::string replacement = text_of(value);
        std::size_t at = text.find(placeholder);
        if (at == std::string::npos) throw Error(std::string(name) + " not found in config string.");
        for (; at != std::string::npos; at = text.find(placeholder, at + replacement.size()))
            text.replace(at, placeholder.size(), replacement);
    }
    return text;
}

std::string make(const Getter& get) {
    if (get) return fill(text192, get);
    return fill(text192, [](const std::string& name) { return config::get(name); });
}

}  // namespace qv::compat::game192::fake_config
