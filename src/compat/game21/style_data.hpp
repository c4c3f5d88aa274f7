// A 2.1 style record: one style file of a pack, with every default of a missing key applied.
// The pack loader reads the file as JSON and turns it into this record with `from_value`.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game21::style_data {

using Color = std::array<double, 4>;

// One colour description (`main`, `player_color`, `text_color`, `wall_color`, each of `colors`,
// and a custom `cap_color`).
struct ColorRecord {
    bool main = false;
    bool dynamic = false;
    bool dynamic_offset = false;
    double dynamic_darkness = 1;
    double hue_shift = 0;
    double offset = 0;
    Color value{0, 0, 0, 255};
    Color pulse{0, 0, 0, 255};
};

// Cap colour modes: 1 main, 2 main darkened, 3 the custom record, 4 + n panel n.
namespace cap_mode {
constexpr double main = 1;
constexpr double main_darkened = 2;
constexpr double custom = 3;
constexpr double panel_base = 4;
}  // namespace cap_mode

// The style's numbers that a level script can also read and write while the level runs.
struct Tunables {
    double hue_min = 0;
    double hue_max = 360;
    double hue_increment = 0;
    platform::Value hue_ping_pong;  // any value but nil and false turns ping-pong on
    double pulse_min = 0;
    double pulse_max = 0;
    double pulse_increment = 0;
    double max_swap_time = 100;
    double pseudo_3D_depth = 15;
    double pseudo_3D_skew = 0.18;
    double pseudo_3D_spacing = 1;
    double pseudo_3D_darken_mult = 1.5;
    double pseudo_3D_alpha_mult = 0.5;
    double pseudo_3D_alpha_falloff = 3;
    double pseudo_3D_pulse_max = 3.2;
    double pseudo_3D_pulse_min = 0;
    double pseudo_3D_pulse_speed = 0.01;
    double pseudo_3D_perspective_mult = 1;
    Color pseudo_3D_override_color{0, 0, 0, 0};
};

struct StyleData : Tunables {
    platform::Value id;  // the key under which the pack keeps the style
    ColorRecord main;
    // Absent: the main record is used.
    std::optional<ColorRecord> player_color;
    std::optional<ColorRecord> text_color;
    std::optional<ColorRecord> wall_color;
    double cap_color_mode = cap_mode::panel_base;
    std::optional<ColorRecord> cap_color;  // the custom cap record (mode 3)
    std::vector<ColorRecord> colors;        // background panels, in order
};

// A style file's parsed JSON as a record. A key whose value has the wrong type counts as missing;
// missing colour components count as 0.
StyleData from_value(const platform::Value& v);
ColorRecord color_record_from_value(const platform::Value& v);

}  // namespace qv::compat::game21::style_data
