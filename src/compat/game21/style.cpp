/*
 * Animates the hue, colour swap and pulse of a style and turns its colour records into the colours
 * to draw. select loads a record and resets the animation, update advances it, and compute_colors
 * evaluates the records into stored results. The getters and draw_background read those results,
 * so they show the state at the last compute_colors rather than the last update. The custom cap
 * colour is the exception and is evaluated when asked for.
 */
#include "compat/game21/style.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "compat/numeric.hpp"
#include "compat/game21/hue.hpp"
#include "context.hpp"

namespace qv::compat::game21::style {

using numeric::float_round;

namespace {

struct HookState {
    ListenHook hook;
};

// Floored modulo on reals: the result lies in [0, m) and keeps fractions.
double fmod_floor(double x, double m) { return x - std::floor(x / m) * m; }

// The same for m = 256, without the division and the floor for the usual colour component
// (+ 0.0 turns -0 into +0, as x - 0 * 256 does).
double byte_wrap(double x) { return x >= 0 && x < 256 ? x + 0.0 : fmod_floor(x, 256); }

double clamp255(double x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

const Color opaque_black{0, 0, 0, 255};

}  // namespace

void set_listen_hook(ListenHook hook) { qv::local<HookState>().hook = std::move(hook); }

Style::Style() { select(nullptr, true); }

void Style::select(Record record, bool no_listen) {
    if (!record) record = std::make_shared<const style_data::StyleData>();
    if (!no_listen) {
        if (auto& hook = qv::local<HookState>().hook) {
            // The hook runs before this style changes. Its callback selects the changed record on
            // this same object, so the Style must stay alive and in place for as long as the
            // callback may be called.
            hook(record, [this](Record changed) { select(std::move(changed)); });
        }
    }
    record_ = record;
    const auto& d = *record_;

    current_hue_ = d.hue_min;  // as written, not reduced
    swap_time_ = 0;
    pulse_factor_ = 0;
    override_is_main_result_ = false;
    current_override_ = {0, 0, 0, 0};
    main_ = Colored{d.main, {0, 0, 0, 0}};
    // A missing player, text or wall colour falls back to the main record, and is then calculated
    // separately from it.
    player_ = Colored{d.player_color.value_or(d.main), {0, 0, 0, 0}};
    text_ = Colored{d.text_color.value_or(d.main), {0, 0, 0, 0}};
    wall_ = Colored{d.wall_color.value_or(d.main), {0, 0, 0, 0}};
    cap_mode_ = d.cap_color_mode;
    cap_.reset();
    if (d.cap_color) cap_ = Colored{*d.cap_color, {0, 0, 0, 0}};
    panels_.clear();
    for (const auto& c : d.colors) panels_.push_back(Colored{c, {0, 0, 0, 0}});
    start_index_ = 0;

    Fields f;
    f.hue_min = float_round(d.hue_min);
    f.hue_max = float_round(d.hue_max);
    f.hue_increment = float_round(d.hue_increment);
    f.hue_ping_pong = d.hue_ping_pong.is_number() ? platform::Value(float_round(d.hue_ping_pong.as_number()))
                                                   : d.hue_ping_pong;
    f.pulse_min = float_round(d.pulse_min);
    f.pulse_max = float_round(d.pulse_max);
    f.pulse_increment = float_round(d.pulse_increment);
    f.max_swap_time = float_round(d.max_swap_time);
    f.pseudo_3D_depth = float_round(d.pseudo_3D_depth);
    f.pseudo_3D_skew = float_round(d.pseudo_3D_skew);
    f.pseudo_3D_spacing = float_round(d.pseudo_3D_spacing);
    f.pseudo_3D_darken_mult = float_round(d.pseudo_3D_darken_mult);
    f.pseudo_3D_alpha_mult = float_round(d.pseudo_3D_alpha_mult);
    f.pseudo_3D_alpha_falloff = float_round(d.pseudo_3D_alpha_falloff);
    f.pseudo_3D_pulse_max = float_round(d.pseudo_3D_pulse_max);
    f.pseudo_3D_pulse_min = float_round(d.pseudo_3D_pulse_min);
    f.pseudo_3D_pulse_speed = float_round(d.pseudo_3D_pulse_speed);
    f.pseudo_3D_perspective_mult = float_round(d.pseudo_3D_perspective_mult);
    f.pseudo_3D_override_color = d.pseudo_3D_override_color;
    // 10000, 0, 0 are exact in single precision.
    f.bg_tile_radius = 10000;
    f.bg_color_offset = 0;
    f.bg_rot_off = 0;
    f.pseudo_3D_override_is_main = true;
    fields = f;
}

void Style::calculate_color(Colored& c) {
    const auto& r = c.record;
    auto& out = c.result;
    if (r.dynamic) {
        // fmod keeps the sign of the sum: a negative hue gives a negative h.
        const double hue = current_hue_ + r.hue_shift;
        // The converted hue is kept, so records in a row with the same shift share one conversion.
        // Comparing bits treats -0 and +0 as different and an identical NaN as unchanged.
        if (std::bit_cast<std::uint64_t>(hue) != std::bit_cast<std::uint64_t>(hue_color_of_)) {
            hue::get_color(std::fmod(hue, 360) / 360, hue_color_);
            hue_color_of_ = hue;
        }
        if (r.main) {
            out = hue_color_;
        } else if (r.dynamic_offset) {
            // With offset 2, a value of 10 and a hue component of 200 give 110. An offset of 0
            // keeps the plain value instead of dividing by zero.
            for (int k = 0; k < 3; ++k) out[k] = r.offset == 0 ? r.value[k] : r.value[k] + hue_color_[k] / r.offset;
            // The last step wraps this sum: an alpha of 0 ends as 255, and one of 255 becomes 510
            // and then 254.
            out[3] = r.value[3] + 255;
        } else {
            for (int k = 0; k < 3; ++k) out[k] = byte_wrap(hue_color_[k] / r.dynamic_darkness);
            out[3] = 255;
        }
    } else {
        out = r.value;
    }
    // The wrap comes before the pulse and the clamp after it: 300 wraps to 44, a pulse of 30 at
    // factor 2 makes it 104, and a sum above 255 stays at 255.
    for (int k = 0; k < 4; ++k) out[k] = clamp255(byte_wrap(out[k]) + r.pulse[k] * pulse_factor_);
}

void Style::compute_colors() {
    calculate_color(main_);
    calculate_color(player_);
    calculate_color(text_);
    calculate_color(wall_);
    // An override colour with alpha 0 stands for the main colour. main_ must be calculated before
    // this point, because the comparison below reads its result.
    override_is_main_result_ = fields.pseudo_3D_override_color[3] == 0;
    if (!override_is_main_result_) current_override_ = fields.pseudo_3D_override_color;
    const Color current = get_3D_override_color();
    if (current != main_.result) fields.pseudo_3D_override_is_main = false;
    for (auto& p : panels_) calculate_color(p);
    // A swap time of 0 would divide by zero. Otherwise the panels shift by one halfway through:
    // with a maximum of 100 and no offset, 49 gives 0 and 50 gives 1.
    if (fields.max_swap_time == 0) start_index_ = fields.bg_color_offset;
    else start_index_ = std::floor(2 * swap_time_ / fields.max_swap_time + fields.bg_color_offset);
}

void Style::update(double frametime, double mult) {
    auto& f = fields;
    swap_time_ += frametime * mult;
    if (swap_time_ > f.max_swap_time) swap_time_ = 0;

    const bool ping_pong = f.hue_ping_pong.truthy();
    current_hue_ += f.hue_increment * frametime * mult;
    // With limits 0 and 360, a hue of 361 jumps to 0, or with ping-pong is set to 360 and turns
    // back. The sign change is made in fields, so it lasts beyond this tick.
    if (current_hue_ < f.hue_min) {
        if (ping_pong) {
            current_hue_ = f.hue_min;
            f.hue_increment = -f.hue_increment;
        } else {
            current_hue_ = f.hue_max;
        }
    } else if (current_hue_ > f.hue_max) {
        if (ping_pong) {
            current_hue_ = f.hue_max;
            f.hue_increment = -f.hue_increment;
        } else {
            current_hue_ = f.hue_min;
        }
    }

    // The pulse ignores `mult` and turns back at both limits. Setting it to the limit matters: a
    // value left outside could flip the sign again on the next tick.
    pulse_factor_ += f.pulse_increment * frametime;
    if (pulse_factor_ < f.pulse_min) {
        f.pulse_increment = -f.pulse_increment;
        pulse_factor_ = f.pulse_min;
    } else if (pulse_factor_ > f.pulse_max) {
        f.pulse_increment = -f.pulse_increment;
        pulse_factor_ = f.pulse_max;
    }
}

Color Style::get_color(double index) const {
    if (panels_.empty()) return opaque_black;
    const double n = static_cast<double>(panels_.size());
    // The position wraps both ways: with three panels and start 0, index -1 gives panel 2.
    const double pos = fmod_floor(start_index_ + index, n);
    // Fractional positions name no panel. NaN fails the equality, so the negated test catches it
    // before the cast, which would be undefined for it.
    if (!(std::floor(pos) == pos) || pos < 0 || pos >= n) return opaque_black;
    return panels_[static_cast<std::size_t>(pos)].result;
}

Color Style::get_3D_override_color() const { return override_is_main_result_ ? main_.result : current_override_; }

Color Style::get_cap_color_result() {
    if (cap_mode_ == style_data::cap_mode::main) return main_.result;
    if (cap_mode_ == style_data::cap_mode::main_darkened) {
        const auto& m = main_.result;
        return {m[0] / 1.4, m[1] / 1.4, m[2] / 1.4, m[3]};
    }
    if (cap_mode_ == style_data::cap_mode::custom) {
        if (cap_) {
            // compute_colors does not cover the cap, so it is calculated here with the current hue
            // and pulse.
            calculate_color(*cap_);
            return cap_->result;
        }
        // No custom record (a script asked for panel -1): that panel, as the index says.
    }
    // Other modes count from panel_base: panel_base + 1 is panel 1, shifted by start_index_ like
    // the rest.
    return get_color(cap_mode_ - style_data::cap_mode::panel_base);
}

void Style::draw_background(double sides, bool darken, bool black_and_white) {
    background_.clear();
    if (panels_.empty()) return;
    const double div = 2 * std::numbers::pi / sides;
    const double radius = fields.bg_tile_radius;
    for (double i = 0; i <= sides - 1; ++i) {
        const double angle = fields.bg_rot_off * (std::numbers::pi / 180) + div * i;
        Color color = get_color(i);
        if (black_and_white) {
            color = opaque_black;
        } else if (darken && fmod_floor(i, 2) == 0 && i == sides - 1) {
            for (int k = 0; k < 3; ++k) color[k] /= 1.4;
        }
        // Each triangle reaches half a step to either side of its angle and has its third corner
        // at the centre.
        background_.push_back(Triangle{{std::cos(angle + div / 2) * radius, std::sin(angle + div / 2) * radius,
                                        std::cos(angle - div / 2) * radius, std::sin(angle - div / 2) * radius, 0, 0},
                                       color});
    }
}

void Style::digest_into(const std::function<void(double)>& mix) const {
    const Fields& f = fields;
    // The values go out in a fixed order, so moving or adding one changes the digest of any mix
    // that depends on order. Ping-pong counts as 1 or 0, whatever value a script gave it.
    for (double x : {f.hue_min, f.hue_max, f.hue_increment, static_cast<double>(f.hue_ping_pong.truthy()), f.pulse_min,
                     f.pulse_max, f.pulse_increment, f.max_swap_time, f.pseudo_3D_depth, f.pseudo_3D_skew,
                     f.pseudo_3D_spacing, f.pseudo_3D_darken_mult, f.pseudo_3D_alpha_mult, f.pseudo_3D_alpha_falloff,
                     f.pseudo_3D_pulse_max, f.pseudo_3D_pulse_min, f.pseudo_3D_pulse_speed,
                     f.pseudo_3D_perspective_mult, f.bg_tile_radius, f.bg_color_offset, f.bg_rot_off,
                     static_cast<double>(f.pseudo_3D_override_is_main), current_hue_, swap_time_, pulse_factor_,
                     start_index_, cap_mode_})
        mix(x);
    for (double x : f.pseudo_3D_override_color) mix(x);
    auto colour = [&mix](const Color& c) {
        for (double x : c) mix(x);
    };
    for (const Colored* c : {&main_, &player_, &text_, &wall_}) colour(c->result);
    // This is the result of the last get_cap_color_result call, or zeros if there was none since
    // select.
    if (cap_) colour(cap_->result);
    for (const auto& p : panels_) colour(p.result);
}

}  // namespace qv::compat::game21::style
