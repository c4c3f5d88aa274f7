// The 1.92 style: the colours of a running level (hue cycle, colour pulse, colour swap, main,
// panel, cap and 3D colours) read from the pack's style record through script overrides. It is
// also the pack preview's 1.92 StyleModule: the free functions below work on the calling
// thread's own style and draw nothing, so they run in the asset index's thread too.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "compat/game192/level.hpp"
#include "platform/value.hpp"

namespace qv::compat::game192::style {

using platform::Value;
using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..255

struct ColorData {
    bool main = false, dynamic = false, dynamic_offset = false;
    double dynamic_darkness = 0, hue_shift = 0, offset = 0;
    Color value{}, pulse{}, result{};
};

struct Panel {
    std::array<double, 6> points{};
    Color color{};
};

class Style {
public:
    // Starts using the record (nil reads as an empty one): hue at hue_min, pulse factor, swap
    // time and colour start index 0, every override dropped, the colour records completed.
    void select(const Value& record);
    void update(double ft);
    void compute_colors();
    void calculate_color(ColorData& c) const;
    Color get_main_color() const { return main_.result; }
    // Colour (start index + index) modulo the count, index from 0; 0, 0, 0, 0 without colours.
    Color get_color(double index) const;
    Color get_second_color() const;
    Color get_3D_override_color() const { return override_3D_; }
    // The override, else the record's value (neither none nor false), else the default, else 0.
    Value get_value(const std::string& name) const;
    // `get_value` as a number (Lua's coercion; otherwise the default).
    double number(std::string_view name) const {
        if (const double* known = numbers_.find(name)) return *known;
        return read_number(name);
    }
    void set_value(const std::string& name, Value v);
    // The background triangles of `sides` panels (none without colours).
    void background(double sides, bool black_and_white, std::vector<Panel>& out) const;

    const Value& record() const { return record_; }
    const std::map<std::string, Value>& overrides() const { return overrides_; }
    std::size_t color_count() const { return colors_.size(); }

    double current_hue = 0;
    double pulse_factor = 0;
    double current_swap_time = 0;
    double color_start_index = 0;

private:
    double read_number(std::string_view name) const;

    Value record_;
    std::map<std::string, Value> overrides_;
    mutable level::NumberCache numbers_;
    ColorData main_;
    std::vector<ColorData> colors_;
    Color override_3D_{};
};

// The record's "3D_depth" as the game's layer count: its floor (15 when absent), at most 100.
double depth_of(const Value& record);

// ---- the calling thread's style (the pack preview's StyleModule) ----

// Makes the record (which may be empty) the current style. With no_listen no mirror listener
// is registered (so it can run inside the asset index thread).
void select(const Value& style, bool no_listen);
void compute_colors();
Color get_main_color();
Color get_color(int index);
Color get_second_color();

}  // namespace qv::compat::game192::style
