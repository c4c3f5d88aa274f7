/*
 * Shows a child at an animated length. `toggle` starts the animation of `pos`, `draw` notices the
 * new value and asks for a new layout, and `calculate_layout` reports that value as the
 * container's length. The child is laid out at its full size throughout, and only the canvas cuts
 * it. Events reach the child only when `pos` equals the full length.
 */
#include "ui/layout/collapse.hpp"

#include <algorithm>
#include <cmath>

#include "platform/draw_state.hpp"
#include "platform/frame_profile.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::layout::collapse {

namespace {
namespace gfx = platform::graphics;
}

collapse::collapse(NodePtr child, const options& o) : element(std::move(child)), direction(o.direction), duration(o.duration) {
    if (!element) throw Error("cannot create a collapse container without a child element");
    if (direction != "vertical" && direction != "horizontal")
        throw Error("Invalid value for direction: '" + direction + "' possible values are: 'vertical' and 'horizontal'");
    pos = anim::signal::new_queue(0);
    prevent_child_expand = node::PreventExpand::all;
}

CollapsePtr create(NodePtr element, const options& o) {
    auto c = std::make_shared<collapse>(std::move(element), o);
    // The child's parent link needs a shared owner, which does not exist yet inside the
    // constructor.
    c->element->parent = c;
    if (o.style) c->set_style(*o.style);
    return c;
}

void collapse::set_style(const node::Style& s) {
    element->set_style(s);
    if (element->changed) changed = true;
    style = s;
}

void collapse::set_scale(double s) {
    element->set_scale(s);
    change(scale_, s);
}

void collapse::mutated(bool relayout) {
    element->parent = weak_from_this();
    // Without this flag the layout below would return the cached size, since the available size is
    // unchanged.
    changed = true;
    element->set_scale(scale_);
    element->set_style(style);
    if (relayout) calculate_layout(last_available_width, last_available_height);
}

bool collapse::fully_open() const { return pos->value == content_length.value_or(0); }

void collapse::toggle(std::optional<bool> open) {
    const bool next = open ? *open : !is_open;
    // Asking for the state already set leaves a running animation alone.
    if (next == is_open) return;
    is_open = next;
    pos->stop();
    pos->keyframe(duration, is_open ? content_length.value_or(0) : 0);
}

bool collapse::process_event(const std::string& name, const node::Args& args) {
    if (!fully_open()) return false;
    platform::draw_state::push();
    // The child handles the event under the same frame it is drawn in; the pop has to come before
    // the return.
    gfx::apply(child_frame());
    const bool stop = element->process_event(name, args);
    platform::draw_state::pop();
    return stop;
}

std::pair<double, double> collapse::calculate_layout(double w, double h) {
    if (w == last_available_width && h == last_available_height && !changed) return {width, height};
    platform::frame_profile::Scope profiled(platform::frame_profile::Part::layout);
    last_available_width = w;
    last_available_height = h;
    element->flex_expand = flex_expand;
    auto [cw, ch] = element->calculate_layout(w, h);
    // The expand request is lent to the child for this one layout and then taken back.
    element->flex_expand = 0;
    const double rw = std::floor(cw + 0.5), rh = std::floor(ch + 0.5);
    // The canvas is replaced only when the rounded size changes, and not for empty or unbounded
    // sizes, which cannot be allocated.
    if (rw > 0 && rh > 0 && rw < 1e9 && rh < 1e9 && (!canvas || canvas->width() != rw || canvas->height() != rh))
        canvas = std::make_shared<platform::Canvas>(static_cast<int>(rw), static_cast<int>(rh));
    // Has to be read before `content_length` is overwritten. An open container whose child grows
    // from 100 to 140 then jumps to 140 instead of staying cut at 100.
    const bool was_open = content_length && pos->value == *content_length;
    const double length = vertical() ? ch : cw, thickness = vertical() ? cw : ch;
    const bool length_changed = !content_length || *content_length != length;
    content_length = length;
    content_thickness = thickness;
    if (was_open && length_changed) pos->set_immediate_value(length);
    const double shown = pos->value;
    // A vertical collapse with a 200 by 100 child and `pos` at 40 reports 200 by 40.
    width = vertical() ? thickness : shown;
    height = vertical() ? shown : thickness;
    expandable_x = std::max(w - width, 0.0);
    expandable_y = std::max(h - height, 0.0);
    _update_child_expand();
    changed = false;
    return {width, height};
}

void collapse::draw(const node::View*) {
    const double shown = pos->value;
    if (shown != last_pos) {
        last_pos = shown;
        changed = true;
        update_size();
        // The new layout may have queued flex alignments, which must be done before the child is
        // drawn.
        flex::process_alignement();
    }
    if (std::floor(width) == 0 || std::floor(height) == 0 || !canvas) return;
    const double cl = content_length.value_or(0);
    auto previous = gfx::get_canvas();
    platform::draw_state::push();
    {
        platform::frame_profile::Scope profiled(platform::frame_profile::Part::canvas);
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear(0, 0, 0, 0);
    }
    // With a child length of 100 and 40 shown, the child is drawn 60 down in the canvas, and the
    // canvas is later drawn 60 up. The child's start stays at 0 and everything past 40 falls off
    // the canvas edge.
    gfx::translate(vertical() ? 0 : cl - shown, vertical() ? cl - shown : 0);
    // A null view turns culling off in flex children, as the view's coordinates do not belong to
    // this canvas.
    element->draw(nullptr);
    gfx::set_canvas(previous);
    platform::draw_state::pop();

    platform::frame_profile::Scope profiled(platform::frame_profile::Part::canvas);
    platform::draw_state::push();
    gfx::apply(child_frame());
    gfx::translate(vertical() ? 0 : shown - cl, vertical() ? shown - cl : 0);
    gfx::set_color(1, 1, 1, 1);
    // Colours drawn onto a transparent canvas are already multiplied by their alpha; normal
    // blending would multiply them again and darken soft edges.
    gfx::set_blend_mode(gfx::BlendMode::premultiplied);
    platform::shapes::image(*canvas, 0, 0);
    gfx::set_blend_mode(gfx::BlendMode::alpha);
    platform::draw_state::pop();
}

}  // namespace qv::ui::layout::collapse
