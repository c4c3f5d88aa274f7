/*
 * Manages layers that each hold a node tree of their own and hooks them into the UI's layout,
 * event and draw passes. The shared list runs from front to back: events start at its head and
 * stop at the first layer that takes them, while drawing runs in reverse so the head ends up on
 * top. Opening moves a layer to the head and gives it keyboard navigation; closing hands
 * navigation back, and the layer is still drawn until its animation ends.
 */
#include "ui/overlay.hpp"

#include <algorithm>
#include <vector>

#include "context.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "ui.hpp"
#include "ui/elements/input.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::overlay {

namespace {

namespace gfx = platform::graphics;

struct State {
    std::vector<OverlayPtr> overlays;  // most recently opened first
    bool installed = false;
    OverlayPtr capture;
};

State& state() { return local<State>(); }

// Runs its body once per state, so `create` and `load` can both call it in either order.
void install() {
    State& s = state();
    if (s.installed) return;
    s.installed = true;
    ui::Overlays o;
    o.update_layout = [] { ui::overlay::update_layout(); };
    o.process_event = [](const std::string& name, const Args& args) { return ui::overlay::process_event(name, args); };
    o.draw = [] { ui::overlay::draw(); };
    ui::set_overlays(std::move(o));
    elements::input::CaptureHost host;
    host.open = [](const NodePtr& layout) {
        OverlayPtr c = capture_overlay();
        // Set before `open`, which lays out the current `layout` and makes it the navigation
        // screen.
        c->layout = layout;
        c->open();
    };
    host.close = [] { capture_overlay()->close(); };
    elements::input::set_capture_host(std::move(host));
}

// Running or queued: a close animation appended this frame has not started yet.
bool animating(const anim::transform::animated_transform& t) {
    for (const auto& q : {t.translation.x, t.translation.y, t.angle, t.scaling.x, t.scaling.y})
        if (!q->idle()) return true;
    return false;
}

}  // namespace

overlay::overlay()
    : layout(layout::flex::create(node::NodeList{})), backdrop_alpha(anim::signal::new_queue(0)) {}

void overlay::update_layout() {
    if (layout) ui::calculate_full_layout(layout->_transform, layout);
}

void overlay::open() {
    if (is_open) return;
    State& s = state();
    auto self = shared_from_this();
    // A layer already in the list is moved, not added twice, which would send it events and draw
    // it twice.
    auto it = std::find(s.overlays.begin(), s.overlays.end(), self);
    if (it != s.overlays.end()) s.overlays.erase(it);
    s.overlays.insert(s.overlays.begin(), self);
    is_open = true;
    update_layout();
    // Has to be read before the next line replaces it; `close` returns to this screen.
    last_screen = keyboard_navigation::get_screen();
    keyboard_navigation::set_screen(layout);
    if (transition) {
        // Reset happens on the first opening only, so reopening during a closing animation does
        // not reset the layout to the start.
        if (!has_opened_before) {
            has_opened_before = true;
            transition->reset(*layout);
        }
        transition->open(*layout);
    }
    if (backdrop) {
        backdrop_alpha->stop();
        if (transition) backdrop_alpha->keyframe(backdrop_fade_time, backdrop_opacity);
        else backdrop_alpha->set_immediate_value(backdrop_opacity);
    }
    // Runs last, when the layer is fully open, so the callback can call `close` itself.
    if (onopen) {
        auto f = onopen;
        f();
    }
}

void overlay::close() {
    if (!is_open) return;
    // Cleared before the callback, so a nested `close` returns at once.
    is_open = false;
    // If something else has taken the navigation screen since, it keeps it.
    if (keyboard_navigation::get_screen() == layout) keyboard_navigation::set_screen(last_screen);
    if (transition) transition->close(*layout);
    if (backdrop) {
        backdrop_alpha->stop();
        if (transition) backdrop_alpha->keyframe(backdrop_fade_time, 0);
        else backdrop_alpha->set_immediate_value(0);
    }
    if (onclose) {
        // A copy: the callback may replace or clear the field.
        auto f = onclose;
        f();
    }
}

// Asks the designated box first, then the layout if it is an element. When neither can tell, the
// answer is true and an outside click does not close the layer.
bool overlay::is_mouse_over() const {
    if (auto box = mouse_over_box.lock()) return box->is_mouse_over;
    if (auto e = std::dynamic_pointer_cast<elements::element::element>(layout)) return e->is_mouse_over;
    return true;
}

// An open layer takes each event, handled or not, so nothing behind it reacts.
bool overlay::process_event(const std::string& name, const Args& args) {
    if (!is_open) return false;
    auto self = shared_from_this();  // a handler may drop the last other reference
    // Held separately because a handler may replace `layout` during the event.
    const NodePtr root = layout;
    gfx::origin();
    if (root->process_event(name, args)) return true;
    // A handler closed the layer; the event is still used up and must not reach the one behind.
    if (!is_open) return true;
    if (keyboard_navigation::get_screen() == root) keyboard_navigation::process_event(name, args);
    if (closable_by_outside_click && backdrop && name == "mousereleased" && !is_mouse_over()) close();
    return true;
}

void overlay::draw() {
    if (!layout) return;
    // A closed layer, backdrop included, is drawn as long as its layout's transform is animating.
    if (!is_open && !animating(layout->transform)) return;
    const double alpha = backdrop_alpha->read();
    if (backdrop && alpha != 0) {
        platform::draw_state::push();
        const auto color = gfx::color();
        gfx::origin();
        gfx::set_color(0, 0, 0, alpha);
        auto [w, h] = gfx::target_size();
        platform::shapes::rectangle(0, 0, w, h);
        gfx::set_color(color[0], color[1], color[2], color[3]);
        platform::draw_state::pop();
    }
    platform::draw_state::push();
    gfx::origin();
    layout->draw(nullptr);
    platform::draw_state::pop();
}

OverlayPtr create() {
    install();
    auto o = std::make_shared<overlay>();
    // Goes to the back of the list until `open` moves it to the front; the list also keeps the
    // layer alive.
    state().overlays.push_back(o);
    return o;
}

void update_layout() {
    // A copy: a layout may create overlays.
    const auto all = state().overlays;
    for (const auto& o : all) o->update_layout();
}

bool process_event(const std::string& name, const Args& args) {
    // Handlers may open or create layers, which changes the list during the loop.
    const auto all = state().overlays;
    for (const auto& o : all)
        if (o->process_event(name, args)) return true;
    return false;
}

void draw() {
    const auto all = state().overlays;
    for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->draw();
}

void load() { install(); }

// Refers to the live list, so opening or creating a layer while iterating over it invalidates the
// iterators.
const std::vector<OverlayPtr>& list() { return state().overlays; }

// Built on first use and then shared by all input captures; `open` in the capture host swaps in
// the layout to show.
OverlayPtr capture_overlay() {
    State& s = state();
    if (!s.capture) {
        s.capture = create();
        s.capture->transition = &anim::transitions::scale;
        s.capture->closable_by_outside_click = false;
        s.capture->layout = elements::input::input_overlay().layout;
    }
    return s.capture;
}

}  // namespace qv::ui::overlay
