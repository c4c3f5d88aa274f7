/*
 * Shows one child through a window that moves along one axis. Layout measures the child and
 * derives `max_scroll`; wheel, touch and scrollbar input changes `scroll_target`, keeps it in
 * 0..`max_scroll` and hands it to the `scroll_pos` queue, whose current value is the offset for
 * both drawing and event routing. Drawing also computes `scrollbar_area`, which later presses and
 * moves are tested against, so events rely on the last draw. Nested containers share
 * `scrolled_already`: the child sees an event first, and once it has scrolled, the containers
 * around it hold still.
 */
#include "ui/layout/scroll.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"
#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/frame_profile.hpp"
#include "platform/graphics.hpp"
#include "platform/pointer.hpp"
#include "platform/shapes.hpp"
#include "platform/timer.hpp"
#include "ui.hpp"
#include "ui/anim/ease.hpp"
#include "ui/extmath.hpp"

namespace qv::ui::layout::scroll {

namespace {

namespace gfx = platform::graphics;

struct State {
    bool scrolled_already = false;
    std::function<double()> clock;
};

State& state() { return local<State>(); }

// Falls back to the platform timer while no clock is installed; installing an empty function
// brings the timer back.
double now() {
    auto& c = state().clock;
    return c ? c() : platform::timer::now();
}

bool number_at(const node::Args& a, std::size_t i) { return a.size() > i && a[i].is_number(); }

}  // namespace

scroll::scroll(NodePtr child, const options& o) : element(std::move(child)), direction(o.direction) {
    if (!element) throw Error("cannot create a scroll container without a child element");
    if (direction != "vertical" && direction != "horizontal")
        throw Error("Invalid value for direction: '" + direction + "' possible values are: 'vertical' and 'horizontal'");
    change_handler = o.change_handler;
    scroll_pos = anim::signal::new_queue(0);
    prevent_child_expand = node::PreventExpand::all;
}

ScrollPtr create(NodePtr element, const options& o) {
    auto s = std::make_shared<scroll>(std::move(element), o);
    // The weak parent link needs an owning shared_ptr, which does not exist yet inside the
    // constructor.
    s->element->parent = s;
    if (o.style) s->set_style(*o.style);
    return s;
}

bool scrolled_already() { return state().scrolled_already; }
void set_scrolled_already(bool v) { state().scrolled_already = v; }
void set_clock(std::function<double()> c) { state().clock = std::move(c); }

void scroll::set_style(const node::Style& s) {
    element->set_style(s);
    if (element->changed) changed = true;
    // A key that is absent or holds another type leaves the present value in place.
    if (auto v = node::style_bool(s, "scrollbar_vanish"); v && *v) scrollbar_vanish = *v;
    if (auto c = node::style_color(s, "scrollbar_color")) scrollbar_color = *c;
    if (auto t = node::style_number(s, "scrollbar_thickness")) scrollbar_thickness = *t;
    style = s;
}

void scroll::set_scale(double s) {
    element->set_scale(s);
    change(scale_, s);
}

// The child may have been swapped, so it gets the parent link, scale and stored style again.
// `changed` must be set before the layout call, which would otherwise return the cached size for
// the same area.
void scroll::mutated(bool relayout) {
    element->parent = weak_from_this();
    changed = true;
    element->set_scale(scale_);
    element->set_style(style);
    if (relayout) calculate_layout(last_available_width, last_available_height);
}

// The child is offered the whole area and may answer with a greater length. Vertical example:
// offered 200x100, a child of 180x300 overflows by 200, so `max_scroll` is 200, the container's
// size is 180x100 and 20 remain across.
std::pair<double, double> scroll::calculate_layout(double w, double h) {
    if (w == last_available_width && h == last_available_height && !changed) return {width, height};
    platform::frame_profile::Scope profiled(platform::frame_profile::Part::layout);
    last_available_width = w;
    last_available_height = h;
    auto [cw, ch] = element->calculate_layout(w, h);
    const double avail_len = vertical() ? h : w, avail_thick = vertical() ? w : h;
    content_length = vertical() ? ch : cw;
    const double t = vertical() ? cw : ch;
    const double overflow = content_length - avail_len;
    scrollable = overflow > 0;
    max_scroll = std::max(overflow, 0.0);
    double across = std::max(avail_thick - t, 0.0);
    if (auto p = parent.lock(); p && p->prevent_child_expand != node::PreventExpand::none) across = 0;
    // Infinite room ends the upward search in `update_size` here for growth along the axis;
    // without overflow the 0 sends that search on to the parent.
    const double along_room = scrollable ? INFINITY : 0;
    const double length = std::min(content_length, avail_len);
    if (vertical()) {
        width = t;
        height = length;
        expandable_x = across;
        expandable_y = along_room;
    } else {
        width = length;
        height = t;
        expandable_x = along_room;
        expandable_y = across;
    }
    changed = false;
    return {width, height};
}

node::Transform scroll::child_frame() {
    node::Transform t = ui_node::child_frame();
    const double offset = scroll_pos->value;
    return platform::affine::multiply(t, platform::affine::translation(vertical() ? 0 : -offset, vertical() ? -offset : 0));
}

void scroll::mark_interaction() { scrollbar_visibility_timer = now(); }

void scroll::clamp_target() { scroll_target = extmath::clamp(scroll_target, 0, max_scroll); }

void scroll::scroll_into_view(double rx, double ry, double rw, double rh, bool instant) {
    if (!scrollable) return;
    const double s = along(rx, ry), e = along(rx + rw, ry + rh);
    const double V = vertical() ? height : width;
    double target = scroll_target;
    if (target > s) target = s;
    else if (target + V < e) target = e - V;
    set_pos(target, instant);
}

void scroll::set_pos(double pos, bool instant) {
    if (!scrollable) return;
    const double shown = scroll_pos->value;
    scroll_target = extmath::clamp(pos, 0, max_scroll);
    if (scroll_target == shown) return;
    scroll_pos->stop();
    if (instant) {
        scroll_pos->set_immediate_value(scroll_target);
    } else {
        mark_interaction();
        scroll_pos->keyframe(0.2, scroll_target);
    }
}

// Works in three steps: decide whether the child gets the event, pass it on, then scroll with it
// unless the child stopped it. Each return must undo the push made here.
bool scroll::process_event(const std::string& name, const node::Args& args) {
    platform::draw_state::push();
    // The base version leaves out the scroll offset, so positions compare directly with the window
    // and the scrollbar, which do not move with the content.
    gfx::apply(ui_node::child_frame());
    const gfx::Transform frame = gfx::transform();
    auto local = [&](double px, double py) { return platform::affine::inverse_apply(frame, px, py); };
    auto inside = [&](const std::optional<std::pair<double, double>>& p) {
        return p && p->first >= 0 && p->first <= width && p->second >= 0 && p->second <= height;
    };
    const bool positioned = name == "mousepressed" || name == "mousereleased" || name == "mousemoved";
    std::optional<std::pair<double, double>> pos;
    if (positioned && number_at(args, 0) && number_at(args, 1)) pos = local(args[0].as_number(), args[1].as_number());

    // Presses, releases and wheel turns reach the child only inside the window, edges included;
    // other events pass wherever they happen. A press without numeric coordinates has no position
    // and counts as outside.
    bool child_gets = true;
    if (name == "mousepressed" || name == "mousereleased") child_gets = inside(pos);
    std::optional<std::pair<double, double>> pointer;
    if (name == "wheelmoved") {
        auto [px, py] = platform::pointer::position();
        pointer = local(px, py);
        child_gets = inside(pointer);
    }

    if (name == "mousepressed" && scrollable && pos) {
        const auto& a = scrollbar_area;
        if (pos->first >= a[0] && pos->first <= a[0] + a[2] && pos->second >= a[1] && pos->second <= a[1] + a[3]) {
            scrollbar_grabbed = true;
            ui::set_grabbed(shared_from_this());
            child_gets = false;
        }
    }
    if (name == "mousereleased") {
        if (last_finger) {
            child_gets = false;
            scroll_pos->stop();
            // The fling carries on by ten times the last drag step: a finger step of -4 gives a
            // velocity of 4 and moves the target 40 further, within the limits.
            scroll_target = extmath::clamp(scroll_target + scroll_velocity * 10, 0, max_scroll);
            scroll_pos->keyframe(0.3, scroll_target, anim::ease::out_sine);
        }
        if (scrollbar_grabbed) child_gets = false;
        // A release ends both kinds of drag even outside the window, so the next gesture starts
        // fresh.
        last_finger.reset();
        last_finger_x = last_finger_y = 0;
        first_touch_pos.reset();
        scrollbar_grabbed = false;
    }
    if (child_gets) {
        platform::draw_state::push();
        const double offset = scroll_pos->value;
        // Must match the offset in `child_frame` and `draw`, or clicks would land beside what is
        // shown.
        gfx::translate(vertical() ? 0 : -offset, vertical() ? -offset : 0);
        const bool stop = element->process_event(name, args);
        platform::draw_state::pop();
        if (stop) {
            platform::draw_state::pop();
            return true;
        }
    }

    if (name == "touchmoved") {
        std::optional<std::pair<double, double>> p;
        if (number_at(args, 1) && number_at(args, 2)) p = local(args[1].as_number(), args[2].as_number());
        const platform::Value finger = args.empty() ? platform::Value() : args[0];
        if (scrollable && !scrollbar_grabbed && !state().scrolled_already && p) {
            // Distance counts from the first move, not from the press, and on either axis. Once a
            // finger is recorded, the drag goes on outside the window too.
            if (!first_touch_pos) first_touch_pos = p;
            const bool past = std::fabs(p->first - first_touch_pos->first) > SCROLL_THRESHOLD ||
                              std::fabs(p->second - first_touch_pos->second) > SCROLL_THRESHOLD;
            if ((inside(p) && past) || last_finger) {
                // The first move past the threshold, or one by another finger, only records its
                // position, so the content does not jump by the distance already covered.
                if (last_finger && *last_finger == finger) {
                    const double step = along(p->first, p->second) - along(last_finger_x, last_finger_y);
                    scroll_velocity = -step;
                    scroll_target -= step;
                    clamp_target();
                    scroll_pos->stop();
                    scroll_pos->set_immediate_value(scroll_target);
                    state().scrolled_already = true;
                    mark_interaction();
                }
                last_finger = finger;
                last_finger_x = p->first;
                last_finger_y = p->second;
            }
        } else {
            last_finger.reset();
        }
    } else if (name == "mousemoved" && scrollable && pos) {
        if (scrollbar_grabbed && !state().scrolled_already) {
            const double step = along(pos->first, pos->second) - along(last_mouse_pos.first, last_mouse_pos.second);
            const double V = vertical() ? height : width;
            // The bar's length relates to the window as the window does to the content. With a
            // window of 100 and `max_scroll` 300 the bar is 25 long and has 75 to run, so one
            // pixel of pointer movement scrolls 4.
            const double bar = V * V / (V + max_scroll);
            scroll_target += step * max_scroll / (V - bar);
            clamp_target();
            scroll_pos->stop();
            scroll_pos->set_immediate_value(scroll_target);
            state().scrolled_already = true;
            mark_interaction();
        } else {
            const auto& a = scrollbar_area;
            if (pos->first >= a[0] && pos->first <= a[0] + a[2] && pos->second >= a[1] && pos->second <= a[1] + a[3])
                mark_interaction();
        }
        // Recorded without a grab as well, so the first step of a drag is measured from the
        // pointer's latest position.
        last_mouse_pos = *pos;
    } else if (name == "wheelmoved" && scrollable && !state().scrolled_already && inside(pointer) && number_at(args, 1)) {
        // Adds to the target, not the shown offset, so quick turns add up: two of -1 move it by
        // 100. At the end of the range the event still counts as scrolled, and an outer container
        // does not take over.
        scroll_target += -50 * args[1].as_number();
        clamp_target();
        scroll_pos->stop();
        scroll_pos->keyframe(0.1, scroll_target);
        state().scrolled_already = true;
        mark_interaction();
    }
    platform::draw_state::pop();
    return false;
}

void scroll::draw(const node::View*) {
    // Layout may have lowered `max_scroll` since the last frame: a target of 200 with a new limit
    // of 120 jumps to 120. The queue is touched only on such a change, otherwise running
    // animations would be cut off each frame.
    const double before = scroll_target;
    clamp_target();
    if (scroll_target != before) {
        scroll_pos->stop();
        scroll_pos->set_immediate_value(scroll_target);
    }
    const auto& t0 = gfx::transform();
    x = t0.e;
    y = t0.f;
    if (width <= 0 || height <= 0) return;
    const double fw = std::floor(width), fh = std::floor(height);
    if (scrollable && fw > 0 && fh > 0 && (!canvas || canvas->width() != fw || canvas->height() != fh)) {
        platform::frame_profile::Scope profiled(platform::frame_profile::Part::canvas);
        canvas = std::make_shared<platform::Canvas>(static_cast<int>(fw), static_cast<int>(fh));
    }
    const bool size_changed = width != last_width || height != last_height;
    last_width = width;
    last_height = height;
    const double offset = scroll_pos->value;
    const double V = vertical() ? height : width, W = vertical() ? width : height;

    if (scrollable && canvas) {
        // The handler also runs on the first scrollable draw and when the content length or window
        // size changes, not just when the offset does.
        if (!last_scroll_value || offset != *last_scroll_value || content_length != last_content_length || size_changed) {
            if (change_handler) change_handler(offset);
            last_scroll_value = offset;
            last_content_length = content_length;
            const double b = scrollbar_thickness * scale_;
            const double bar = V * V / (V + max_scroll);
            const double run = V - bar;
            // For a window of 100, `max_scroll` 300 and offset 150, the bar starts at 37.5 of its
            // 75 run. `max_scroll` is above 0 in this branch.
            const double at = offset / max_scroll * run;
            scrollbar_area = vertical() ? std::array<double, 4>{W - b, at, b, bar} : std::array<double, 4>{at, W - b, bar, b};
        }
        // The target may be the canvas of an enclosing scroll container, so it is put back
        // afterwards instead of assuming the screen.
        auto previous = gfx::get_canvas();
        platform::draw_state::push();
        {
            platform::frame_profile::Scope profiled(platform::frame_profile::Part::canvas);
            gfx::set_canvas(canvas);
            gfx::clear(0, 0, 0, 0);
        }
        gfx::origin();
        gfx::translate(vertical() ? 0 : -offset, vertical() ? -offset : 0);
        view = {0, 0, width, height};
        element->draw(&view);
        gfx::set_canvas(previous);
        platform::draw_state::pop();

        platform::draw_state::push();
        gfx::apply(ui_node::child_frame());
        {
            platform::frame_profile::Scope profiled(platform::frame_profile::Part::canvas);
            gfx::set_color(1, 1, 1, 1);
            // Colours blended into the transparent canvas are already multiplied by their alpha;
            // plain alpha blending would apply it twice and darken soft edges.
            gfx::set_blend_mode(gfx::BlendMode::premultiplied);
            platform::shapes::image(*canvas, 0, 0);
            gfx::set_blend_mode(gfx::BlendMode::alpha);
        }
        // Opaque for half a second after the last interaction, half faded at 1.0 s and gone at 1.5
        // s. This overwrites the alpha set by the style.
        if (scrollbar_vanish) scrollbar_color[3] = extmath::clamp(1.5 - (now() - scrollbar_visibility_timer), 0, 1);
        gfx::set_color(scrollbar_color[0], scrollbar_color[1], scrollbar_color[2], scrollbar_color[3]);
        platform::shapes::rectangle(scrollbar_area[0], scrollbar_area[1], scrollbar_area[2], scrollbar_area[3]);
        platform::draw_state::pop();
    } else {
        platform::draw_state::push();
        gfx::apply(ui_node::child_frame());
        element->draw(nullptr);
        platform::draw_state::pop();
    }
}

}  // namespace qv::ui::layout::scroll
