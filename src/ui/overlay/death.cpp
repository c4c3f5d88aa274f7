/*
 * Builds one overlay with two quad buttons and routes a press on either to callbacks that can be
 * swapped at any time. Constructing the state makes the whole overlay; the flex layout is shared
 * between it and `death_t`, so `click` finds by position the same buttons the overlay shows.
 */
#include "ui/overlay/death.hpp"

#include "context.hpp"
#include "ui/anim/transitions.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/screens/flex_options.hpp"

namespace qv::ui::overlay::death {

namespace {

namespace el = elements;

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
        // The actions are looked up at click time, not captured, so `set_actions` also takes
        // effect on buttons already made. With an empty action nothing runs, and the handler still
        // returns true.
        const Actions& a = state().actions;
        if (retry && a.retry) a.retry();
        if (!retry && a.back) a.back();
        return true;
    };
    return el::quad::create(o);
}

State::State() {
    death.layout = layout::flex::create(node::NodeList{button("Retry", true), button("Back", false)},
                                        screens::flex_options([](auto& o) {
                                            o.align_items = "center";
                                            o.justify_content = "center";
                                        }));
    death.overlay = ui::overlay::create();
    death.overlay->layout = death.layout;
    death.overlay->backdrop = false;
    death.overlay->closable_by_outside_click = false;
    death.overlay->transition = &anim::transitions::scale;
}

}  // namespace

death_t& death() { return state().death; }
void set_actions(Actions actions) { state().actions = std::move(actions); }

void death_t::click(int element) {
    auto& list = *layout->elements;
    // Positions start at 1: 1 reaches index 0 and 2 reaches index 1, while 0 and 3 return without
    // a click.
    if (element < 1 || element > static_cast<int>(list.size())) return;
    if (auto e = std::dynamic_pointer_cast<el::element::element>(list[element - 1])) e->click(false);
}

}  // namespace qv::ui::overlay::death
