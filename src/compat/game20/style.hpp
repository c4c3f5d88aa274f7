// The 2.0 style: the colours and 3D look of a level from a style file of its pack. Selecting,
// advancing and computing colours draw nothing, so it runs in threads without a window: the
// game owns one `Style` in its record, and the free functions (the preview loader's interface)
// work on one per thread.
#pragma once

#include <array>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game20::style {

using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..255

struct ColorData {
    bool main = false;
    bool dynamic = false;
    bool dynamic_offset = false;
    double dynamic_darkness = 1;
    double hue_shift = 0;
    double offset = 0;
    Color value{255, 255, 255, 255};
    Color pulse{255, 255, 255, 255};
    Color result{255, 255, 255, 255};
};

// One background panel: the centre and two far corners.
struct Panel {
    std::array<double, 6> points{};
    Color color{};
};

class Style {
public:
    // Loads the record (nil reads as an empty record): every value its default when missing or
    // false; swap time, pulse factor and colour offset 0; hue at hue_min.
    void set(const platform::Value& record);
    // Advances swap time, hue and pulse factor by ft frames (hue and swap time times `mult`).
    void update(double ft, double mult = 1);
    void compute_colors();
    Color get_main_color() const { return main_color_data.result; }
    // The colour of panel `index` (from 1); 0, 0, 0, 0 without colours.
    Color get_color(double index) const;
    Color get_3D_override_color() const { return current_3D_override_color; }
    // The panels of `sides` sides (none for a count that is not a positive number).
    void background(double sides, bool black_and_white, std::vector<Panel>& out) const;

    double hue_min = 0, hue_max = 360, hue_increment = 0;
    double pulse_min = 0, pulse_max = 0, pulse_increment = 0;
    bool hue_ping_pong = false;
    double max_swap_time = 100;
    double _3D_depth = 15;
    double _3D_skew = 0.18;
    double _3D_spacing = 1;
    double _3D_darken_mult = 1.5;
    double _3D_alpha_mult = 0.5;
    double _3D_alpha_falloff = 3;
    double _3D_pulse_max = 3.2;
    double _3D_pulse_min = 0;
    double _3D_pulse_speed = 0.01;
    double _3D_perspective_mult = 1;
    Color _3D_override_color{0, 0, 0, 0};
    ColorData main_color_data;
    std::vector<ColorData> color_datas;

    double current_hue = 0;
    double pulse_factor = 0;
    double current_swap_time = 0;
    double color_offset = 0;
    Color current_3D_override_color{0, 0, 0, 0};
};

// The record's "3D_depth" as the game reads it: 15 when missing, false, not a number or NaN.
double depth_of(const platform::Value& record);

// The most panels (and pivot, layer and death-effect segments) a frame draws.
inline constexpr int max_drawn_sides = 4096;
// A side count as drawing loops take it: NaN or at most 0 gives 0, above the cap the cap,
// otherwise its integer part.
int drawn_count(double sides);

// ---- the calling thread's style (the pack preview's StyleModule) ----
// `no_listen`: no mirror listener is registered (none is in any case; the game re-reads its
// style at every start).
void set(const platform::Value& style, bool no_listen);
void compute_colors();
Color get_main_color();
Color get_color(int index);

}  // namespace qv::compat::game20::style
