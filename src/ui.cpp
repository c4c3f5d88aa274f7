/*
 * Keeps one open screen laid out to the UI area, drawn and fed with events. Opening a screen
 * builds its root or reuses the kept one, lays it out, then hands it to keyboard navigation. An
 * event is offered in turn to the extra element, the grabbed node (for a mouse release), the
 * overlays, the screen and keyboard navigation, and stops at the first taker. A resize lays
 * everything out before that routing starts. The functions share one State per context, and the
 * game and window are read through its replaceable Environment.
 */
#include "ui.hpp"

#include <algorithm>
#include <map>

#include "config.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "log.hpp"
#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "ui/anim/signal.hpp"
#include "ui/key_repeat.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/overlay.hpp"

namespace qv::ui {

namespace {

namespace gfx = platform::graphics;

const log::Logger& logger() {
    static const log::Logger l("ui");
    return l;
}

// The screen a screen module has not replaced yet: no children, no size.
class empty_screen : public node::ui_node {
public:
    std::pair<double, double> calculate_layout(double w, double h) override {
        last_available_width = w;
        last_available_height = h;
        width = 0;
        height = 0;
        changed = false;
        return {0, 0};
    }
    void draw(const node::View*) override {}
    bool process_event(const std::string&, const Args&) override { return false; }
    void set_style(const node::Style& s) override { style = s; }
    void set_scale(double s) override { change(scale_, s); }
};

Environment default_environment() {
    Environment e;
    e.is_running = [] { return game_handler::is_running(); };
    e.game_dimensions = [] {
        auto [w, h] = game_handler::get_game_dimensions();
        return std::pair<double, double>(w, h);
    };
    e.game_position = [] { return game_handler::get_game_position(); };
    e.window_size = [] {
        auto [w, h] = platform::window::size();
        return std::pair<double, double>(w, h);
    };
    e.game_process_event = [](const std::string& name, const Args& args) { game_handler::process_event(name, args); };
    return e;
}

struct State {
    std::map<std::string, std::function<NodePtr()>> builders;
    std::map<std::string, NodePtr> built;
    NodePtr screen;
    // Weak, so a grab ends by itself when the node is destroyed.
    std::weak_ptr<node::ui_node> grabbed;
    NodePtr extra_element;
    Transform screen_transform;
    Overlays overlays;
    Environment env = default_environment();

    State() {
        for (const char* name : {"loading", "levelselect", "game"})
            builders[name] = [] { return std::make_shared<empty_screen>(); };
    }
};

State& state() { return local<State>(); }

// An Environment without is_running counts as no game running.
bool running() {
    const auto& f = state().env.is_running;
    return f && f();
}

void layout_everything() {
    State& s = state();
    if (s.screen) calculate_full_layout(s.screen_transform, s.screen);
    if (s.overlays.update_layout) s.overlays.update_layout();
}

// The frame in which ordinary routing reaches `node`: its ancestors' frames, root first.
Transform parent_frame(const NodePtr& node) {
    // Parents are collected from the node upwards and multiplied in reverse, so the root's frame
    // applies first. The node's own frame is left out, and a node without a parent gets the
    // identity.
    std::vector<NodePtr> chain;
    for (NodePtr p = node->get_parent(); p; p = p->get_parent()) chain.push_back(p);
    Transform t;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) t = platform::affine::multiply(t, (*it)->child_frame());
    return t;
}

}  // namespace

void register_screen(const std::string& name, std::function<NodePtr()> build) {
    State& s = state();
    s.builders[name] = std::move(build);
    // Dropping the kept root makes the next open_screen use the new builder. A screen that is open
    // right now keeps its old root until then.
    s.built.erase(name);
}

void load() {
    config::set_change_handler("gui_scale", [](const config::Value&) {
        // While a node is grabbed the layout is left alone and the handler returns false.
        if (get_grabbed()) return false;
        process_event("resize");
        return true;
    });
    config::set_change_handler("area_based_gui_scale", [](const config::Value&) {
        process_event("resize");
        return true;
    });
    key_repeat::set_receivers([](const std::string& name, const Args& args) { process_event(name, args); },
                              [](const std::string& name, const Args& args) {
                                  // Looked up at each call, so an Environment installed after load
                                  // is used too.
                                  const auto& f = state().env.game_process_event;
                                  if (f) f(name, args);
                              });
    overlay::load();
}

void open_screen(const std::string& name) {
    State& s = state();
    auto built = s.built.find(name);
    if (built == s.built.end()) {
        auto b = s.builders.find(name);
        // Thrown before s.screen changes, so the previous screen stays open after an unknown name.
        if (b == s.builders.end() || !b->second) throw Error("module 'ui.screens." + name + "' not found");
        NodePtr root = b->second();
        built = s.built.emplace(name, std::move(root)).first;
    }
    // Must be set before the layout: calculate_full_layout compares against s.screen to decide
    // whether the root also needs the screen transform.
    s.screen = built->second;
    layout_everything();
    keyboard_navigation::set_screen(s.screen);
    logger()("Opened screen", name);
}

NodePtr get_screen() { return state().screen; }

void process_event(const std::string& name, const Args& args) {
    State& s = state();
    layout::scroll::set_scrolled_already(false);
    gfx::origin();
    if (s.screen && name == "resize") layout_everything();
    // The local pointer keeps the node alive if its handler replaces the extra element.
    if (NodePtr extra = s.extra_element) {
        if (extra->process_event(name, args)) return;
        gfx::origin();
    }
    if (name == "mousereleased") {
        if (NodePtr grabbed = s.grabbed.lock()) {
            gfx::set_transform(parent_frame(grabbed));
            // Cleared before the handler runs, so the handler may grab again, and a gui_scale
            // change it makes is no longer turned down by the check in load.
            s.grabbed.reset();
            grabbed->process_event(name, args);
            gfx::origin();
            return;
        }
    }
    if (s.overlays.process_event && s.overlays.process_event(name, args)) return;
    gfx::origin();
    // Held locally because the handler may open another screen. The comparison below then fails,
    // and the event that switched screens does not reach the new screen's keyboard navigation.
    NodePtr screen = s.screen;
    if (!screen) return;
    if (screen->process_event(name, args)) return;
    if (keyboard_navigation::get_screen() == screen) keyboard_navigation::process_event(name, args);
}

void update(double dt) {
    if (layout::flex::alignment_pending()) {
        // Cleared first, so a request raised while aligning stays pending for the next update.
        layout::flex::clear_alignment_pending();
        layout::flex::process_alignement();
    }
    // Key repeat runs before the signals, so animations queued by a repeated key start in the same
    // frame.
    key_repeat::update(dt);
    anim::signal::update(dt);
}

void draw() {
    State& s = state();
    platform::draw_state::push();
    gfx::origin();
    if (s.screen) s.screen->draw(nullptr);
    gfx::origin();
    if (s.overlays.draw) s.overlays.draw();
    platform::draw_state::pop();
}

void set_grabbed(const NodePtr& node) { state().grabbed = node; }
NodePtr get_grabbed() { return state().grabbed.lock(); }

void set_extra_element(const NodePtr& node) { state().extra_element = node; }
NodePtr get_extra_element() { return state().extra_element; }

std::pair<double, double> get_dimensions() {
    State& s = state();
    if (running() && s.env.game_dimensions) return s.env.game_dimensions();
    return s.env.window_size ? s.env.window_size() : std::pair<double, double>(0, 0);
}

void set_scale(double scale) {
    State& s = state();
    if (!s.screen) return;
    s.screen->set_scale(scale);
    // The root carries its own copy of the screen transform, so that transform has to be final
    // before this call.
    s.screen->_transform = s.screen_transform;
}

void calculate_full_layout(Transform& layout_transform, const NodePtr& layout) {
    State& s = state();
    // For the open screen this reference is s.screen_transform itself, which set_scale copies into
    // the root below; it is therefore completed before any scaling.
    layout_transform = Transform{};
    if (running() && s.env.game_position) {
        auto [x, y] = s.env.game_position();
        layout_transform = platform::affine::multiply(layout_transform, platform::affine::translation(x, y));
    }
    auto [w, h] = get_dimensions();
    double target = config::get_number("gui_scale");
    // Relates the scale to a 1920 by 1080 area, using the tighter side: at 960 by 1080 the divisor
    // is max(2, 1) = 2, so a gui_scale of 1 becomes 0.5.
    if (config::get_bool("area_based_gui_scale")) target = target / std::max(1920 / w, 1080 / h);
    if (layout == s.screen) set_scale(target);
    else layout->set_scale(target);
    auto size = layout->calculate_layout(w, h);
    // Shrinks in steps of 0.1 until the content fits both ways. The scale is never lowered to 0.1
    // or less, so content that is still too large then keeps its last layout and overflows.
    while (size.first > w || size.second > h) {
        const double next = layout->scale() - 0.1;
        if (next <= 0.1) break;
        layout->set_scale(next);
        size = layout->calculate_layout(w, h);
    }
}

// Replaces all three callbacks together; an empty one is skipped where it would run.
void set_overlays(Overlays overlays) { state().overlays = std::move(overlays); }

// Replaces the whole set: callbacks left empty are not filled in from the defaults.
void set_environment(Environment env) { state().env = std::move(env); }

Service::Service() { load(); }
void Service::open_screen(const std::string& name) { ui::open_screen(name); }
void Service::update(double dt) { ui::update(dt); }
void Service::draw() { ui::draw(); }
void Service::process_event(const std::string& name, const std::vector<platform::Value>& args) {
    ui::process_event(name, args);
}

}  // namespace qv::ui
