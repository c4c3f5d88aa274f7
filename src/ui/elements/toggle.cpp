/*
 * Switches a boolean on a click and slides a knob to the matching end. The constructor installs
 * its own click handler, which goes through set(), so clicks and direct calls share one path for
 * state, animation and reporting. The track colour follows the state at once, while the knob
 * follows the animation queue.
 */
#include "ui/elements/toggle.hpp"

#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "ui/elements/quad.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::toggle {

namespace gfx = platform::graphics;

namespace {

// Drops a click handler given in the options, since the constructor puts the switching one in its
// place.
element::options selectable_without_click(element::options o) {
    o.selectable = true;
    o.click_handler = nullptr;
    return o;
}

}  // namespace

toggle::toggle(const options& o)
    : element::element(selectable_without_click(o)), state(o.initial_state), radius(o.radius),
      change_handler(o.change_handler) {
    state_indicator_offset = anim::signal::new_queue(state ? 2 * radius : 0);
    border_thickness = theme::get_number("border_thickness");
    selection_color = theme::get_color("selection_color");
    light_selection_color = theme::get_color("light_selection_color");
    background_color = theme::get_color("light_background_color");
    // Captures the bare pointer, which is valid because the handler is stored in the toggle it
    // points to.
    click_handler = [this](ui::elements::element::element&) { return set(!state); };
}

void toggle::set_style(const node::Style& s) {
    if (auto c = quad::own_or_given_color(*this, s, "background_color")) background_color = *c;
    if (auto t = quad::own_or_given_number(*this, s, "border_thickness")) border_thickness = *t;
    if (auto c = quad::own_or_given_color(*this, s, "selection_color")) selection_color = *c;
    if (auto c = quad::own_or_given_color(*this, s, "light_selection_color")) light_selection_color = *c;
    element::element::set_style(s);
}

bool toggle::set(bool s) {
    if (s == state) return false;
    state = s;
    state_indicator_offset->stop();
    state_indicator_offset->keyframe(0.1, state ? 2 * radius : 0);
    // The result is the handler's answer, not whether the state changed: without a handler a
    // successful switch also returns false.
    return change_handler && change_handler(state);
}

std::optional<std::pair<double, double>> toggle::calculate_element_layout(double, double) {
    const double r = radius * scale_;
    // Two knob diameters wide and one high: radius 16 gives 64 × 32 at scale 1.
    return std::make_pair(4 * r, 2 * r);
}

void toggle::draw_element(const node::View*) {
    const double r = radius * scale_;
    const auto& track = state ? light_selection_color : background_color;
    gfx::set_color(track[0], track[1], track[2], track[3]);
    platform::outline::fill_circle(r, r, r, 100);
    platform::outline::fill_circle(3 * r, r, r, 100);
    platform::shapes::rectangle(r, 0, 2 * r, 2 * r);
    // The queue holds unscaled offsets, 0 or 2 * radius. At scale 1.5 and radius 16 the knob's
    // centre runs from 24 to 24 + 32 * 1.5 = 72, the centre of the right end cap.
    const double knob = r + state_indicator_offset->read() * scale_;
    gfx::set_color(color[0], color[1], color[2], color[3]);
    platform::outline::fill_circle(knob, r, r, 100);
    if (selected) {
        gfx::set_color(selection_color[0], selection_color[1], selection_color[2], selection_color[3]);
        platform::outline::circle(knob, r, r, 100, scale_ * border_thickness.value_or(0));
    }
}

}  // namespace qv::ui::elements::toggle
