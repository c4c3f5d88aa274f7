/*
 * Wraps a box around an optional child and passes style, scale, events and drawing on to it.
 * Layout runs from the outside in and back: the corner offsets are taken off the offered space,
 * the child is measured in the rest, and the corners are then placed around the result. Drawing
 * uses those stored corners, so a layout has to come first. The style lookups and the box painting
 * are free functions that other elements can share.
 */
#include "ui/elements/quad.hpp"

#include <algorithm>
#include <cmath>

#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::quad {

namespace gfx = platform::graphics;

std::optional<node::Color> own_or_given_color(const element::element& e, const node::Style& given, const char* key) {
    if (e.has_own_style)
        if (auto c = node::style_color(e.style, key)) return c;
    return node::style_color(given, key);
}

// Tests for presence, not for value: an own thickness of 0 wins over a given 4. With neither
// present the result is empty and callers keep what they had.
std::optional<double> own_or_given_number(const element::element& e, const node::Style& given, const char* key) {
    if (e.has_own_style)
        if (auto n = node::style_number(e.style, key)) return n;
    return node::style_number(given, key);
}

void draw_box_shape(const element::element& e, const std::vector<double>& corners, const node::Color& fill) {
    gfx::set_color(fill[0], fill[1], fill[2], fill[3]);
    platform::shapes::polygon(corners);
    const double thickness = e.border_thickness.value_or(0);
    // The border goes on after the fill so that the fill does not cover it.
    if (thickness != 0 && e.border_color) {
        const auto& c = *e.border_color;
        gfx::set_color(c[0], c[1], c[2], c[3]);
        platform::outline::polygon(corners, thickness * e.scale());
    }
}

quad::quad(const options& o) : element::element(o), child(o.child_element) {
    for (std::size_t i = 0; i < 8; ++i) vertex_offsets[i] = o.vertex_offsets[i];
    background_color = theme::get_color("background_color");
    border_color = theme::get_color("border_color");
    border_thickness = theme::get_number("border_thickness");
    prevent_child_expand = node::PreventExpand::all;
}

QuadPtr create(const options& o) {
    auto q = element::create<quad>(o);
    // The parent link needs the shared pointer that owns the quad, which does not exist yet while
    // the constructor runs.
    if (q->child) q->child->parent = q;
    return q;
}

void quad::set_child(node::NodePtr c) {
    child = std::move(c);
    if (child) {
        child->parent = weak_from_this();
        child->parent_index = 0;
        // The new child takes over the box's scale and style before update_size measures it.
        // Without a parent the size update is skipped and only the changed mark remains.
        child->set_scale(scale_);
        child->set_style(style);
    }
    changed = true;
    if (get_parent()) update_size();
}

void quad::set_style(const node::Style& s) {
    if (child) {
        child->set_style(s);
        // The box takes its size from the child, so a child that needs a new layout marks the box
        // as well.
        if (child->changed) changed = true;
    }
    if (auto c = own_or_given_color(*this, s, "background_color")) background_color = *c;
    if (auto t = own_or_given_number(*this, s, "border_thickness")) border_thickness = *t;
    if (auto c = own_or_given_color(*this, s, "border_color")) border_color = *c;
    element::element::set_style(s);
}

void quad::set_scale(double s) {
    if (child) child->set_scale(s);
    change(scale_, s);
}

void quad::mutated(bool relayout) {
    changed = true;
    if (relayout) calculate_layout(last_available_width, last_available_height);
}

node::Transform quad::child_frame() {
    const double p = padding() * scale_;
    return platform::affine::multiply(ui_node::child_frame(), platform::affine::translation(p, p));
}

bool quad::process_event(const std::string& name, const node::Args& args) {
    if (child) {
        platform::draw_state::push();
        // The child handles the event in its own coordinates, padding included. The pop comes
        // before the early return to keep the push balanced, and a child that stops the event
        // keeps it from the box's own handlers.
        gfx::apply(child_frame());
        const bool stop = child->process_event(name, args);
        platform::draw_state::pop();
        if (stop) return true;
    }
    return element::element::process_event(name, args);
}

std::optional<std::pair<double, double>> quad::calculate_element_layout(double w, double h) {
    std::array<double, 8> o;
    for (std::size_t i = 0; i < 8; ++i) o[i] = std::floor(std::abs(vertex_offsets[i]) * scale_);
    // Each side reserves the larger offset of its two corners, so neither corner leaves the
    // reported size.
    const double top = std::max(o[1], o[3]), bottom = std::max(o[5], o[7]);
    const double left = std::max(o[0], o[6]), right = std::max(o[2], o[4]);
    double width = w - left - right, height = h - top - bottom;
    if (child) {
        if (flex_expand != 0) {
            auto [cw, ch] = child->calculate_layout(width, height);
            width = std::max(width, cw);
            height = std::max(height, ch);
            // Expansion holds along one axis: 1 keeps the offered width but takes the child's
            // height, 2 the reverse. Without a flex the box shrinks to the child, and without a
            // child it fills the offered space.
            if (flex_expand == 1) height = ch;
            else if (flex_expand == 2) width = cw;
        } else {
            std::tie(width, height) = child->calculate_layout(width, height);
        }
        child->_transform = platform::affine::translation(left, top);
    }
    // With a child of 80 × 20, no flex, scale 1 and only a top-right x offset of 10, the corners
    // are (0, 0), (90, 0), (80, 20), (0, 20) and the size is 90 × 20.
    vertices = {left - o[0],         top - o[1],          left + width + o[2], top - o[3],
                left + width + o[4], top + height + o[5], left - o[6],         top + height + o[7]};
    return std::make_pair(left + width + right, top + height + bottom);
}

void quad::draw_element(const node::View* view) {
    draw_box_shape(*this, vertices, background_color);
    if (child) child->draw(view);
}

}  // namespace qv::ui::elements::quad
