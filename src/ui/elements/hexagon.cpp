/*
 * Sizes, draws and passes events through a six-cornered box around one optional child. Layout
 * works from the inside out: the child is measured in three quarters of the offered square, the
 * box then takes its size from the child, and drawing derives the corners from that result.
 * Padding is multiplied by the scale wherever it is used.
 */
#include "ui/elements/hexagon.hpp"

#include <algorithm>

#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "ui/elements/quad.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::hexagon {

hexagon::hexagon(const options& o) : element::element(o), child(o.child_element) {
    background_color = theme::get_color("background_color");
    border_color = theme::get_color("border_color");
    border_thickness = theme::get_number("border_thickness");
    prevent_child_expand = node::PreventExpand::all;
}

HexagonPtr create(const options& o) {
    auto h = element::create<hexagon>(o);
    // The parent link is set here because the constructor has no shared pointer to the hexagon
    // yet.
    if (h->child) h->child->parent = h;
    return h;
}

void hexagon::set_style(const node::Style& s) {
    if (child) {
        child->set_style(s);
        if (child->changed) changed = true;
    }
    if (auto c = quad::own_or_given_color(*this, s, "background_color")) background_color = *c;
    if (auto t = quad::own_or_given_number(*this, s, "border_thickness")) border_thickness = *t;
    if (auto c = quad::own_or_given_color(*this, s, "border_color")) border_color = *c;
    element::element::set_style(s);
}

void hexagon::set_scale(double s) {
    if (child) child->set_scale(s);
    change(scale_, s);
}

void hexagon::mutated(bool relayout) {
    changed = true;
    if (relayout) calculate_layout(last_available_width, last_available_height);
}

node::Transform hexagon::child_frame() {
    const double p = padding() * scale_;
    return platform::affine::multiply(ui_node::child_frame(), platform::affine::translation(p, p));
}

bool hexagon::process_event(const std::string& name, const node::Args& args) {
    if (child) {
        // The child handles the event under its own padded frame. The pop comes before the early
        // return, so push and pop stay paired on both ways out.
        platform::draw_state::push();
        platform::graphics::apply(child_frame());
        const bool stop = child->process_event(name, args);
        platform::draw_state::pop();
        if (stop) return true;
    }
    return element::element::process_event(name, args);
}

// Offered 400 by 300, the child may use 225 (0.75 of 300). If it comes out 90 by 60, the size is
// 120 (90 * 4 / 3) and the child is moved by 15 and 30 to the centre. Without a child the size
// stays 300.
std::optional<std::pair<double, double>> hexagon::calculate_element_layout(double w, double h) {
    double size = std::min(w, h);
    const double inner = 0.75 * size;
    if (child) {
        auto [cw, ch] = child->calculate_layout(inner, inner);
        size = std::max(cw, ch) * 4 / 3;
        child->_transform = platform::affine::translation((size - cw) / 2, (size - ch) / 2);
    }
    return std::make_pair(size, size);
}

std::vector<double> hexagon::corners() const {
    const double radius = std::max(width, height) / 2 - padding() * scale_;
    return platform::outline::circle_points(radius, radius, radius, 6);
}

void hexagon::draw_element(const node::View* view) {
    quad::draw_box_shape(*this, corners(), background_color);
    if (child) child->draw(view);
}

}  // namespace qv::ui::elements::hexagon
