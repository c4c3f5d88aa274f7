/*
 * Keeps the colours of a running level as raw settings plus computed results. Selecting a record
 * resets the hue, pulse and swap state, each update advances that state by the elapsed frames, and
 * compute_colors turns it into the results that the colour getters and the background read. Until
 * compute_colors has run after a select or update, the getters still return older or zero colours.
 * The functions at the end forward to one style held for the calling thread.
 */
#include "compat/game192/style.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compat/game192/level.hpp"
#include "compat/legacy/utils.hpp"
#include "compat/numeric.hpp"
#include "context.hpp"

namespace qv::compat::game192::style {

namespace {

double default_of(const std::string& name, bool& has) {
    static const std::map<std::string, double> defaults = {
        {"max_swap_time", 100},        {"3D_depth", 15},          {"3D_skew", 0.18},
        {"3D_spacing", 1},             {"3D_darken_multiplier", 1.5}, {"3D_alpha_multiplier", 0.5},
        {"3D_alpha_falloff", 3},       {"3D_pulse_max", 3.2},     {"3D_pulse_min", 0},
        {"3D_pulse_speed", 0.01},      {"3D_perspective_multiplier", 1},
    };
    auto it = defaults.find(name);
    has = it != defaults.end();
    return has ? it->second : 0;
}

double mod256(double x) { return numeric::floored_mod(x, 256); }

double field_number(const Value& rec, const char* key) {
    return level::coerce(rec.get(Value(key))).value_or(0);
}

// Components are read from keys 1 to 4. A missing or unreadable one counts as 0, so a colour of
// three numbers gets alpha 0, and a value that is not a table gives four zeros.
Color color_of(const Value& v) {
    Color c{};
    if (!v.is_table()) return c;
    for (std::size_t i = 0; i < 4; ++i) {
        const Value& e = v.get(Value(static_cast<double>(i + 1)));
        c[i] = mod256(level::coerce(e).value_or(0));
    }
    return c;
}

// The divisors offset and dynamic_darkness are 0 when missing; calculate_color clears the NaN or
// infinity such a division can leave.
ColorData color_data(const Value& rec) {
    ColorData c;
    if (!rec.is_table()) return c;
    c.main = rec.get("main").truthy();
    c.dynamic = rec.get("dynamic").truthy();
    c.dynamic_offset = rec.get("dynamic_offset").truthy();
    c.dynamic_darkness = field_number(rec, "dynamic_darkness");
    c.hue_shift = field_number(rec, "hue_shift");
    c.offset = field_number(rec, "offset");
    c.value = color_of(rec.get("value"));
    c.pulse = color_of(rec.get("pulse"));
    return c;
}

}  // namespace

void Style::select(const Value& record) {
    record_ = record.is_table() ? record : Value::table();
    current_hue = 0;
    pulse_factor = 0;
    current_swap_time = 0;
    color_start_index = 0;
    // Overrides and cached numbers must go before hue_min is read below, or the previous level's
    // value would be used.
    overrides_.clear();
    numbers_.clear();
    current_hue = number("hue_min");
    main_ = color_data(get_value("main"));
    colors_.clear();
    const Value colors = get_value("colors");
    if (colors.is_table()) {
        for (const Value& c : colors.as_table().array) colors_.push_back(color_data(c));
    }
    override_3D_ = {};
}

Value Style::get_value(const std::string& name) const {
    auto it = overrides_.find(name);
    // An override of none or false does not hide the record's value; the lookup falls through to
    // it. An override of 0 does count.
    if (it != overrides_.end() && it->second.truthy()) return it->second;
    const Value& v = record_.is_table() ? record_.get(Value(name)) : Value();
    if (v.truthy()) return v;
    if (name == "colors" || name == "main") return Value::table();
    bool has = false;
    return Value(default_of(name, has));
}

// The slow path of number(): the result stays cached until set_value drops that name or select
// drops them all. Any other write to overrides_ or record_ would leave stale numbers behind.
double Style::read_number(std::string_view key) const {
    const std::string name(key);
    bool has = false;
    const double d = level::coerce(get_value(name)).value_or(default_of(name, has));
    numbers_.put(name, d);
    return d;
}

void Style::set_value(const std::string& name, Value v) {
    numbers_.erase(name);
    overrides_[name] = std::move(v);
}

void Style::update(double ft) {
    current_swap_time += ft;
    // The excess is dropped, not carried over: with a limit of 100, a time of 100.25 restarts at
    // 0.
    if (current_swap_time >= number("max_swap_time")) current_swap_time = 0;
    current_hue += number("hue_increment") * ft;
    // Does not use get_value, whose fallback for a missing name is the number 0, and that counts
    // as true.
    auto ping_pong = [this] {
        auto it = overrides_.find("hue_ping_pong");
        if (it != overrides_.end() && it->second.truthy()) return true;
        return record_.get("hue_ping_pong").truthy();
    };
    const double hue_min = number("hue_min"), hue_max = number("hue_max");
    if (current_hue < hue_min) {
        if (ping_pong()) {
            // With limits 0 and 360 and an increment of 2, a hue of 361 becomes 360 and the
            // increment -2; without ping-pong it would jump to 0. The flipped sign is stored as an
            // override, so the record stays unchanged and the next select undoes it.
            current_hue = hue_min;
            set_value("hue_increment", Value(-number("hue_increment")));
        } else {
            current_hue = hue_max;
        }
    } else if (current_hue > hue_max) {
        if (ping_pong()) {
            current_hue = hue_max;
            set_value("hue_increment", Value(-number("hue_increment")));
        } else {
            current_hue = hue_min;
        }
    }
    pulse_factor += number("pulse_increment") * ft;
    if (pulse_factor < number("pulse_min")) {
        set_value("pulse_increment", Value(-number("pulse_increment")));
        pulse_factor = number("pulse_min");
    } else if (pulse_factor > number("pulse_max")) {
        set_value("pulse_increment", Value(-number("pulse_increment")));
        pulse_factor = number("pulse_max");
    }
}

void Style::calculate_color(ColorData& c) const {
    if (c.dynamic) {
        Color hue{};
        legacy::utils::get_color_from_hue((current_hue + c.hue_shift) / 360, hue);
        if (c.main) {
            c.result = hue;
        } else if (c.dynamic_offset) {
            // With value 200, hue component 255 and offset 2 the sum 327.5 wraps to 71.5. Alpha
            // wraps as well: 0 gives 255, but 255 gives 510 and so 254.
            c.result = {mod256(c.value[0] + hue[0] / c.offset), mod256(c.value[1] + hue[1] / c.offset),
                        mod256(c.value[2] + hue[2] / c.offset), mod256(c.value[3] + 255)};
        } else {
            c.result = {mod256(hue[0] / c.dynamic_darkness), mod256(hue[1] / c.dynamic_darkness),
                        mod256(hue[2] / c.dynamic_darkness), 255};
        }
    } else {
        c.result = c.value;
    }
    for (int i = 0; i < 4; ++i) {
        double& v = c.result[i];
        // Must come before the clamp, which would let NaN through and turn infinity into 255
        // instead of 0.
        if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) v = 0;
        v += c.pulse[i] * pulse_factor;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
    }
}

void Style::compute_colors() {
    // The main colour comes first because the 3D colour falls back to its result.
    calculate_color(main_);
    const Value o = get_value("3D_override_color");
    if (o.is_table()) {
        for (std::size_t i = 0; i < 4; ++i) override_3D_[i] = level::coerce(o.get(Value(double(i + 1)))).value_or(0);
    } else {
        override_3D_ = main_.result;
    }
    for (auto& c : colors_) calculate_color(c);
    const double max_swap = number("max_swap_time");
    // With a limit of 100, time 30 gives floor(0.6) = 0 and time 60 gives floor(1.2) = 1. A limit
    // of 0 is handled apart to avoid dividing by it.
    color_start_index = max_swap == 0 ? 0 : std::floor(2 * current_swap_time / max_swap);
}

Color Style::get_color(double index) const {
    if (colors_.empty()) return {0, 0, 0, 0};
    const double n = static_cast<double>(colors_.size());
    const double i = numeric::floored_mod(color_start_index + index, n);
    // Written as a negation so that a NaN index is rejected too, before the cast.
    if (!(i >= 0 && i < n)) return {0, 0, 0, 0};
    return colors_[static_cast<std::size_t>(i)].result;
}

Color Style::get_second_color() const {
    // Two colours trade places as the start index goes from 0 to 1. Other counts take the colour
    // after the start without wrapping, so a single colour yields zeros.
    const double i = colors_.size() == 2 ? 1 - color_start_index : 1 + color_start_index;
    if (!(i >= 0 && i < static_cast<double>(colors_.size()))) return {0, 0, 0, 0};
    return colors_[static_cast<std::size_t>(i)].result;
}

void Style::background(double sides, bool black_and_white, std::vector<Panel>& out) const {
    if (colors_.empty()) return;
    const double div = 2 * 3.141592653589793 / sides;
    // The cap bounds the work for huge side counts; div still uses the full count, so the panels
    // then cover just part of the circle.
    const int n = static_cast<int>(std::min<double>(sides, 4096));
    for (int i = 0; i < n; ++i) {
        const double angle = div * i;
        Color c = get_color(i);
        if (black_and_white) {
            c = {0, 0, 0, 0};
        } else if (i % 2 == 0 && i == sides - 1) {
            // With an odd count the last panel has the same parity as the first, its neighbour:
            // with 5 sides, panel 4 is darkened to set it apart. Alpha is left alone.
            for (int k = 0; k < 3; ++k) c[k] /= 1.4;
        }
        out.push_back({{std::cos(angle + div * 0.5) * 4500, std::sin(angle + div * 0.5) * 4500,
                        std::cos(angle - div * 0.5) * 4500, std::sin(angle - div * 0.5) * 4500, 0, 0},
                       c});
    }
}

// Reads the record directly, so script overrides have no effect. 12.7 gives 12, 250 gives 100 and
// NaN gives 15; there is no lower limit.
double depth_of(const Value& record) {
    std::optional<double> d = record.is_table() ? level::coerce(record.get("3D_depth")) : std::nullopt;
    double depth = d && !std::isnan(*d) ? std::floor(*d) : 15;
    return depth > 100 ? 100 : depth;
}

// ---- the thread's style ----

namespace {
Style& thread_style() { return qv::local<Style>(); }
}  // namespace

void select(const Value& style, bool) { thread_style().select(style); }
void compute_colors() { thread_style().compute_colors(); }
Color get_main_color() { return thread_style().get_main_color(); }
Color get_color(int index) { return thread_style().get_color(index); }
Color get_second_color() { return thread_style().get_second_color(); }

}  // namespace qv::compat::game192::style
