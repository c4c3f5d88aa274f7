/*
 * Turns player settings into the finished config text: fill() reads the settings first, then swaps
 * the markers for their text one name after another in the same string.
 */
#include "compat/legacy/fake_config.hpp"

#include "log.hpp"

namespace qv::compat::legacy::fake_config {

using platform::Value;

namespace {

// Strings go in without quotes, and nil becomes "false", so a setting the getter does not know
// still yields a word.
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
    // The two negated entries turn a setting round: rotation true gives no_rotation false.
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
        // Resuming behind the inserted text keeps a replacement from being searched for its own
        // marker, which could otherwise repeat without end.
        for (; at != std::string::npos; at = text.find(placeholder, at + replacement.size()))
            text.replace(at, placeholder.size(), replacement);
    }
    return text;
}

}  // namespace qv::compat::legacy::fake_config
