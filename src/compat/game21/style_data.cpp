/*
 * Builds a style record from a parsed JSON value by starting with a default-built record and
 * overwriting what the input supplies. The numeric and colour readers leave their target alone
 * when the key is missing or has another type, so the defaults live in the struct definitions. One
 * converter serves the main record, the optional ones, the panel list and a custom cap. A value
 * that is no table at all yields a record of defaults, not an error.
 */
#include "compat/game21/style_data.hpp"

namespace qv::compat::game21::style_data {

namespace {

using platform::Value;

const Value nil;

// Returns a reference to the static `nil` for a non-table, so callers can look up keys in whatever
// they were given.
const Value& field(const Value& t, const char* key) { return t.is_table() ? t.get(key) : nil; }

void number(const Value& t, const char* key, double& out) {
    const Value& v = field(t, key);
    if (v.is_number()) out = v.as_number();
    else if (v.is_uint64()) out = static_cast<double>(v.as_uint64());
}

// A table that is present replaces all four components, so the defaults fill no gaps: [255, 128]
// gives {255, 128, 0, 0}, with alpha 0 instead of 255.
void components(const Value& t, const char* key, Color& out) {
    const Value& v = field(t, key);
    if (!v.is_table()) return;
    const auto& arr = v.as_table().array;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = i < arr.size() && arr[i].is_number() ? arr[i].as_number() : 0;
    }
}

std::optional<ColorRecord> optional_record(const Value& t, const char* key) {
    const Value& v = field(t, key);
    if (!v.is_table()) return std::nullopt;
    return color_record_from_value(v);
}

}  // namespace

ColorRecord color_record_from_value(const Value& v) {
    ColorRecord r;
    r.main = field(v, "main").truthy();
    r.dynamic = field(v, "dynamic").truthy();
    r.dynamic_offset = field(v, "dynamic_offset").truthy();
    number(v, "dynamic_darkness", r.dynamic_darkness);
    number(v, "hue_shift", r.hue_shift);
    number(v, "offset", r.offset);
    components(v, "value", r.value);
    components(v, "pulse", r.pulse);
    // Needs an explicit darkness of 0, since a missing key leaves it at 1.
    if (r.dynamic && !r.dynamic_offset && r.dynamic_darkness == 0) r.main = true;
    return r;
}

StyleData from_value(const Value& v) {
    StyleData s;
    s.id = field(v, "id");
    number(v, "hue_min", s.hue_min);
    number(v, "hue_max", s.hue_max);
    number(v, "hue_increment", s.hue_increment);
    s.hue_ping_pong = field(v, "hue_ping_pong");
    number(v, "pulse_min", s.pulse_min);
    number(v, "pulse_max", s.pulse_max);
    number(v, "pulse_increment", s.pulse_increment);
    number(v, "max_swap_time", s.max_swap_time);
    number(v, "3D_depth", s.pseudo_3D_depth);
    number(v, "3D_skew", s.pseudo_3D_skew);
    number(v, "3D_spacing", s.pseudo_3D_spacing);
    number(v, "3D_darken_multiplier", s.pseudo_3D_darken_mult);
    number(v, "3D_alpha_multiplier", s.pseudo_3D_alpha_mult);
    number(v, "3D_alpha_falloff", s.pseudo_3D_alpha_falloff);
    number(v, "3D_pulse_max", s.pseudo_3D_pulse_max);
    number(v, "3D_pulse_min", s.pseudo_3D_pulse_min);
    number(v, "3D_pulse_speed", s.pseudo_3D_pulse_speed);
    number(v, "3D_perspective_multiplier", s.pseudo_3D_perspective_mult);
    components(v, "3D_override_color", s.pseudo_3D_override_color);
    if (field(v, "main").is_table()) s.main = color_record_from_value(field(v, "main"));
    s.player_color = optional_record(v, "player_color");
    s.text_color = optional_record(v, "text_color");
    s.wall_color = optional_record(v, "wall_color");

    const Value& cap = field(v, "cap_color");
    if (cap.is_string()) {
        if (cap.as_string() == "main") s.cap_color_mode = cap_mode::main;
        else if (cap.as_string() == "main_darkened") s.cap_color_mode = cap_mode::main_darkened;
    } else if (cap.is_table()) {
        const Value& legacy = cap.get("legacy");
        // Only a `legacy` that is present and exactly false selects the custom record; otherwise
        // the table just names a panel.
        if (legacy.is_bool() && !legacy.as_bool()) {
            s.cap_color_mode = cap_mode::custom;
            s.cap_color = color_record_from_value(cap);
        } else {
            double index = 0;
            number(cap, "index", index);
            // Index 2 gives mode 6; without an index the mode is 4, the same as the default.
            s.cap_color_mode = cap_mode::panel_base + index;
        }
    }

    const Value& colors = field(v, "colors");
    if (colors.is_table()) {
        // An entry that is no table still adds a default record, so later panels keep their index.
        for (const auto& c : colors.as_table().array) s.colors.push_back(color_record_from_value(c));
    }
    return s;
}

}  // namespace qv::compat::game21::style_data
