/*
 * Loads a style record, advances its hue, pulse and swap clocks, and works out the colours to
 * draw. Loading and advancing only change the inputs; the results that the getters and the
 * background read are refreshed by compute_colors, so that has to run after update for a change to
 * show. The free functions at the end do the same work on the calling thread's own style.
 */
#include "compat/game20/style.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "compat/legacy/utils.hpp"
#include "compat/numeric.hpp"
#include "context.hpp"

namespace qv::compat::game20::style {

using platform::Value;

namespace {

double number_or(const Value& v, double fallback) {
    if (v.is_number()) return v.as_number();
    return fallback;
}

// Nil and false both give the fallback, so a flag whose fallback is true could not be turned off
// by a record. The callers here pass false.
bool flag_or(const Value& v, bool fallback) {
    if (v.is_nil() || (v.is_bool() && !v.as_bool())) return fallback;
    return v.truthy();
}

// A table replaces the whole fallback, even when it is short: {255, 128} becomes 255, 128, 0, 0
// and so is fully transparent.
Color color_or(const Value& v, const Color& fallback) {
    if (!v.is_table()) return fallback;
    Color c = fallback;
    const auto& a = v.as_table().array;
    for (std::size_t i = 0; i < 4; ++i) c[i] = i < a.size() && a[i].is_number() ? a[i].as_number() : 0;
    return c;
}

ColorData color_data(const Value& v) {
    ColorData d;
    if (!v.is_table()) return d;
    d.main = flag_or(v.get("main"), false);
    d.dynamic = flag_or(v.get("dynamic"), false);
    d.dynamic_offset = flag_or(v.get("dynamic_offset"), false);
    d.dynamic_darkness = number_or(v.get("dynamic_darkness"), 1);
    d.hue_shift = number_or(v.get("hue_shift"), 0);
    d.offset = number_or(v.get("offset"), 0);
    d.value = color_or(v.get("value"), {255, 255, 255, 255});
    d.pulse = color_or(v.get("pulse"), {255, 255, 255, 255});
    // Gives a usable colour before the first compute_colors.
    d.result = d.value;
    return d;
}

// Without `dynamic` the fixed value is used and the other flags have no effect. With it, `main`
// takes the hue colour as it is and wins over `dynamic_offset`; with neither, the hue colour is
// divided by the darkness.
void compute(ColorData& d, double current_hue, double pulse_factor) {
    if (d.dynamic) {
        Color h{};
        legacy::utils::get_color_from_hue((current_hue + d.hue_shift) / 360, h);
        if (d.main) {
            d.result = h;
        } else if (d.dynamic_offset) {
            // A value of 100 and a hue channel of 200 with offset 2 give 200. The default offset 0
            // divides by zero, which the loop below turns into 0.
            for (int i = 0; i < 3; ++i) d.result[i] = d.value[i] + h[i] / d.offset;
            d.result[3] = d.value[3] + 255;
        } else {
            for (int i = 0; i < 3; ++i) d.result[i] = h[i] / d.dynamic_darkness;
            d.result[3] = 255;
        }
    } else {
        d.result = d.value;
    }
    for (int i = 0; i < 4; ++i) {
        double c = d.result[i];
        // Done before the pulse is added, so a channel that came out infinite or NaN still pulses,
        // starting from 0. Negative infinity is caught by the clamp.
        if (std::isnan(c) || c == std::numeric_limits<double>::infinity()) c = 0;
        c += d.pulse[i] * pulse_factor;
        d.result[i] = c < 0 ? 0 : c > 255 ? 255 : c;
    }
}

}  // namespace

void Style::set(const Value& r) {
    // A local that lives to the end of the method, since `colors` below refers into it. The
    // members are then reset as a whole, because the loop over the colours only appends.
    const Value record = r.is_table() ? r : Value::table();
    *this = Style{};
    hue_min = number_or(record.get("hue_min"), 0);
    hue_max = number_or(record.get("hue_max"), 360);
    hue_increment = number_or(record.get("hue_increment"), 0);
    pulse_min = number_or(record.get("pulse_min"), 0);
    pulse_max = number_or(record.get("pulse_max"), 0);
    pulse_increment = number_or(record.get("pulse_increment"), 0);
    hue_ping_pong = flag_or(record.get("hue_ping_pong"), false);
    max_swap_time = number_or(record.get("max_swap_time"), 100);
    _3D_depth = number_or(record.get("3D_depth"), 15);
    _3D_skew = number_or(record.get("3D_skew"), 0.18);
    _3D_spacing = number_or(record.get("3D_spacing"), 1);
    _3D_darken_mult = number_or(record.get("3D_darken_multiplier"), 1.5);
    _3D_alpha_mult = number_or(record.get("3D_alpha_multiplier"), 0.5);
    _3D_alpha_falloff = number_or(record.get("3D_alpha_falloff"), 3);
    _3D_pulse_max = number_or(record.get("3D_pulse_max"), 3.2);
    _3D_pulse_min = number_or(record.get("3D_pulse_min"), 0);
    _3D_pulse_speed = number_or(record.get("3D_pulse_speed"), 0.01);
    _3D_perspective_mult = number_or(record.get("3D_perspective_multiplier"), 1);
    _3D_override_color = color_or(record.get("3D_override_color"), {0, 0, 0, 0});
    main_color_data = color_data(record.get("main"));
    current_hue = hue_min;
    const Value& colors = record.get("colors");
    if (colors.is_table()) {
        for (const Value& c : colors.as_table().array) color_datas.push_back(color_data(c));
    }
    current_3D_override_color = _3D_override_color;
}

void Style::update(double ft, double mult) {
    current_swap_time += ft * mult;
    // Restarts at 0 and drops the excess; a time exactly at the maximum is kept for that update.
    if (current_swap_time > max_swap_time) current_swap_time = 0;
    current_hue += hue_increment * ft * mult;
    if (current_hue < hue_min) {
        // Ping-pong holds the hue at the limit it passed and turns it round; otherwise it jumps to
        // the opposite limit, without carrying over the overshoot.
        if (hue_ping_pong) {
            current_hue = hue_min;
            hue_increment = -hue_increment;
        } else {
            current_hue = hue_max;
        }
    }
    if (current_hue > hue_max) {
        if (hue_ping_pong) {
            current_hue = hue_max;
            hue_increment = -hue_increment;
        } else {
            current_hue = hue_min;
        }
    }
    // The pulse ignores `mult` and turns at both limits whatever `hue_ping_pong` says: at 0.95
    // with increment 0.1 and maximum 1 it stops at 1 and then falls by 0.1 a frame.
    pulse_factor += pulse_increment * ft;
    if (pulse_factor < pulse_min) {
        pulse_increment = -pulse_increment;
        pulse_factor = pulse_min;
    }
    if (pulse_factor > pulse_max) {
        pulse_increment = -pulse_increment;
        pulse_factor = pulse_max;
    }
}

void Style::compute_colors() {
    compute(main_color_data, current_hue, pulse_factor);
    // An override with alpha 0 counts as not set, and the main colour stands in. That is why the
    // main colour is computed first.
    current_3D_override_color = _3D_override_color[3] == 0 ? main_color_data.result : _3D_override_color;
    for (auto& d : color_datas) compute(d, current_hue, pulse_factor);
    // Shifts the colours by one panel halfway through the swap time: with a maximum of 100, time
    // 49 gives 0 and 50 gives 1. Exactly 100 gives 2.
    if (color_datas.size() > 1) color_offset = std::floor(2 * current_swap_time / max_swap_time);
}

Color Style::get_color(double index) const {
    if (color_datas.empty()) return {0, 0, 0, 0};
    const double n = static_cast<double>(color_datas.size());
    // Wraps round the list: with three colours and offset 1, panel 1 gets the second colour and
    // panel 3 the first.
    const double at = numeric::floored_mod(color_offset + index - 1, n);
    // Written so that NaN fails it too, as when a maximum swap time of 0 makes the offset 0 / 0; a
    // NaN must not reach the index cast.
    if (!(at >= 0 && at < n)) return {0, 0, 0, 0};
    return color_datas[static_cast<std::size_t>(at)].result;
}

void Style::background(double sides, bool black_and_white, std::vector<Panel>& out) const {
    out.clear();
    const int n = drawn_count(sides);
    if (n == 0) return;
    // The full angle of one side, so each panel reaches half of it to either side of `a`.
    const double div = 2 * std::numbers::pi / sides;
    for (int i = 1; i <= n; ++i) {
        const double a = div * (i - 1);
        Panel p;
        p.color = get_color(i);
        if (black_and_white) {
            p.color = {0, 0, 0, 255};
        } else if ((i - 1) % 2 == 0 && i == n) {
            // With an odd count the last panel would match its neighbour, the first, when two
            // colours alternate, so it is darkened: 140 becomes 100.
            for (int c = 0; c < 3; ++c) p.color[c] /= 1.4;
        }
        p.points = {0, 0, 4500 * std::cos(a + div / 2), 4500 * std::sin(a + div / 2), 4500 * std::cos(a - div / 2),
                    4500 * std::sin(a - div / 2)};
        out.push_back(p);
    }
}

double depth_of(const Value& record) {
    const Value& d = record.get("3D_depth");
    if (d.is_number() && !std::isnan(d.as_number())) return d.as_number();
    return 15;
}

int drawn_count(double sides) {
    // The negated test also catches NaN, and the cap comes before the cast, so the conversion to
    // int stays in range.
    if (!(sides > 0)) return 0;
    if (sides >= max_drawn_sides) return max_drawn_sides;
    return static_cast<int>(sides);
}

namespace {

Style& thread_style() { return local<Style>(); }

}  // namespace

void set(const Value& style, bool) { thread_style().set(style); }
void compute_colors() { thread_style().compute_colors(); }
Color get_main_color() { return thread_style().get_main_color(); }
Color get_color(int index) { return thread_style().get_color(index); }

}  // namespace qv::compat::game20::style
