#include "ui/overlay/death.hpp"

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "ui.hpp"
#include "ui/elements/label.hpp"
#include "ui/keyboard_navigation.hpp"

namespace qv::ui::overlay::death {

namespace {

namespace el = elements;
namespace gfx = platform::graphics;

struct State {
    death_t death;
    Actions actions;
    State();
};
State& state() { return local<State>(); }

el::quad::QuadPtr button(const std::string& text, bool retry) {
    auto l = el::label::create(text);
    el::quad::options o;
    o.child_element = l;
    o.selectable = true;
    o.click_handler = [retry](el::element::element&) {
        const Actions& a = state().actions;
        if (retry && a.retry) a.retry();
        if (!retry && a.back) a.back();
        return true;
    };
    return el::quad::create(o);
}

State::State() {
    death.layout = layout::flex::create(node::NodeList{button("Retry", true), button("Back", false)},
                                        screens::flex_options([](auto& o) { o.align_items = "center"; o.justify_content = "center"; }));
}

}  // namespace

death_t& death() { return state().death; }
void set_actions(Actions actions) { state().actions = std::move(actions); }

void death_t::update_layout() {
    if (is_open) ui::calculate_full_layout(_transform, layout);
}

void death_t::open() {
    if (is_open) return;
    is_open = true;
    update_layout();
    keyboard_navigation::set_screen(layout);
}

void death_t::close() {
    if (!is_open) return;
    is_open = false;
    // Whoever took the focus meanwhile (the level select after "Back") keeps it.
    if (keyboard_navigation::get_screen() == layout) keyboard_navigation::set_screen(ui::get_screen());
}

void death_t::click(int element) {
    auto& list = *layout->elements;
    if (element < 1 || element > static_cast<int>(list.size())) return;
    if (auto e = std::dynamic_pointer_cast<el::element::element>(list[element - 1])) e->click(false);
}

bool death_t::process_event(const std::string& name, const node::Args& args) {
    if (!is_open) return false;
    platform::draw_state::push();
    gfx::apply(_transform);
    bool stop = layout->process_event(name, args);
    platform::draw_state::pop();
    if (!stop && is_open && keyboard_navigation::get_screen() == layout) keyboard_navigation::process_event(name, args);
    return name.rfind("mouse", 0) == 0 || name.rfind("touch", 0) == 0 || name.rfind("custom", 0) == 0 || stop;
}

void death_t::draw() {
    if (!is_open) return;
    platform::draw_state::push();
    gfx::apply(_transform);
    layout->draw(nullptr);
    platform::draw_state::pop();
}

}  // namespace qv::ui::overlay::death
