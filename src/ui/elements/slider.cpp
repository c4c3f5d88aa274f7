/*
 * Turns wheel, pointer and key input into a clamped stop number and shows it with an animated
 * knob. The logical state changes at once, while a separate animation queue carries the drawn
 * position after it. The event branches mostly just change the state; a shared tail compares it
 * with the value on entry, starts the animation and calls the change handler. A release is
 * reported in its own branch, even when the knob has not moved.
 */
#include "ui/elements/slider.hpp"

#include <algorithm>
#include <cmath>

#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "ui.hpp"
#include "ui/elements/quad.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::slider {

namespace gfx = platform::graphics;

namespace {

element::options always_selectable(element::options o) {
    o.selectable = true;
    return o;
}

bool key_is(const node::Args& args, const char* key) {
    return !args.empty() && args[0].is_string() && args[0].as_string() == key;
}

}  // namespace

// The option counts positions, the member holds the highest one: 3 positions give stops 0, 1 and
// 2.
slider::slider(const options& o)
    : element::element(always_selectable(o)), steps(o.steps - 1), step_size(o.step_size), state(o.initial_state),
      radius(o.radius), change_handler(o.change_handler) {
    selection_color = theme::get_color("selection_color");
    border_thickness = theme::get_number("border_thickness");
    position = anim::signal::new_queue(state);
}

void slider::set_style(const node::Style& s) {
    if (auto c = quad::own_or_given_color(*this, s, "background_color")) background_color = *c;
    if (auto t = quad::own_or_given_number(*this, s, "border_thickness")) border_thickness = *t;
    if (auto c = quad::own_or_given_color(*this, s, "selection_color")) selection_color = *c;
    element::element::set_style(s);
}

void slider::set(double s) {
    if (s == state) return;
    state = s;
    // Stopping first makes the knob head for the newest stop instead of finishing earlier
    // movements.
    position->stop();
    position->keyframe(0.1, state);
    if (change_handler) change_handler(state);
}

std::optional<std::pair<double, double>> slider::calculate_element_layout(double, double) {
    // One radius is added at either end to hold the knob at the outer stops: 2 * 40 + 2 * 16 gives
    // 112 × 32 at scale 1.
    return std::make_pair(steps * step_size * scale_ + 2 * radius * scale_, 2 * radius * scale_);
}

void slider::move_to_pointer() {
    const double stop = step_size * scale_;
    // A slider without room between its stops cannot follow the pointer.
    if (!(stop != 0) || !std::isfinite(stop)) return;
    // Rounds to the nearest stop, counted from the knob's centre at stop 0. With radius 16, step
    // 40, scale 1 and no padding, x = 100 gives floor(2.1 + 0.5) = 2. The upper bound is kept at 0
    // or more because std::clamp needs ordered bounds. The caller animates and reports.
    const double s = std::floor((local_mouse_x - (padding() + radius) * scale_) / stop + 0.5);
    if (std::isfinite(s)) state = std::clamp(s, 0.0, std::max(steps, 0.0));
}

bool slider::process_event(const std::string& name, const node::Args& args) {
    if (element::element::process_event(name, args)) return true;
    if (disabled) return false;
    const double before = state;
    auto self = shared_from_this();
    const double top = std::max(steps, 0.0);
    if (name == "wheelmoved") {
        if (is_mouse_over && check_screen() && args.size() >= 2 && args[1].is_number()) {
            keyboard_navigation::select_element(self);
            // A positive wheel value lowers the state.
            const double s = state - args[1].as_number();
            if (std::isfinite(s)) state = std::clamp(s, 0.0, top);
        }
    } else if (name == "mousepressed") {
        if (is_mouse_over) {
            grabbed = true;
            ui::set_grabbed(self);
            keyboard_navigation::select_element(self);
            move_to_pointer();
        }
    } else if (name == "mousemoved") {
        if (grabbed) move_to_pointer();
    } else if (name == "mousereleased") {
        // Tests the grab, not the hover, so a drag also ends when the pointer has left the slider.
        // The global grab is cleared only if this slider still holds it.
        if (grabbed) {
            grabbed = false;
            if (ui::get_grabbed() == self) ui::set_grabbed(nullptr);
            if (state != before) {
                position->stop();
                position->keyframe(0.1, state);
            }
            if (change_handler) change_handler(state);
            return true;
        }
    } else if ((name == "customkeydown" || name == "customkeyrepeat") && selected) {
        // At an end stop the clamp leaves the state unchanged, so the key is returned as
        // unhandled.
        if (key_is(args, "ui_left")) state = std::clamp(state - 1, 0.0, top);
        else if (key_is(args, "ui_right")) state = std::clamp(state + 1, 0.0, top);
    }
    if (state != before) {
        position->stop();
        position->keyframe(0.1, state);
        if (change_handler) change_handler(state);
        return true;
    }
    return false;
}

void slider::draw_element(const node::View*) {
    const double r = radius * scale_, length = steps * step_size * scale_;
    gfx::set_color(background_color[0], background_color[1], background_color[2], background_color[3]);
    platform::outline::fill_circle(r, r, r / 2, 100);
    platform::outline::fill_circle(r + length, r, r / 2, 100);
    platform::shapes::rectangle(r, r - r / 2, length, r);
    // The animated position counts stops, not pixels, so scaling here keeps it right when the
    // scale changes.
    const double knob = r + position->read() * step_size * scale_;
    gfx::set_color(color[0], color[1], color[2], color[3]);
    platform::outline::fill_circle(knob, r, r, 100);
    if (selected) {
        gfx::set_color(selection_color[0], selection_color[1], selection_color[2], selection_color[3]);
        platform::outline::circle(knob, r, r, 100, scale_ * border_thickness.value_or(0));
    }
}

}  // namespace qv::ui::elements::slider
