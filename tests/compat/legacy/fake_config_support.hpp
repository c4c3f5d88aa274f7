// What the tests of both "config.json" texts read them with: the text's lines, and a getter of
// settings from a table (the default settings as official mode shows them, or others).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compat/legacy/fake_config.hpp"
#include "platform/value.hpp"

namespace qv::test {

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

inline std::map<std::string, platform::Value> default_settings() {
    return {{"official_mode", true}, {"rotation", true}, {"background", true}, {"black_and_white", false},
            {"pulse", true}, {"beatpulse", true}, {"3D_enabled", true}, {"3D_multiplier", 1.0},
            {"3D_max_depth", 100.0}, {"flash", true}, {"player_speed", 9.45}, {"player_focus_speed", 4.625},
            {"player_size", 7.3}, {"messages", true}, {"invincible", false}};
}

inline compat::legacy::fake_config::Getter getter(std::map<std::string, platform::Value> values) {
    return [values](const std::string& name) {
        auto it = values.find(name);
        return it == values.end() ? platform::Value() : it->second;
    };
}

}  // namespace qv::test
