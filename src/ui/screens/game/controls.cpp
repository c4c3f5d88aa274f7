/*
 * Keeps a registry of on-screen buttons that follows what the game polls. A poll arriving through
 * the source set in `connect` creates the button if needed and marks it as updated; `update` then
 * uses up the mark, recolours marked buttons and drops the others. The layout row and `name_map`
 * hold the same buttons and have to change together. `holding` counts the presses made on the
 * buttons themselves and is read by the input schemes.
 */
#include "ui/screens/game/controls.hpp"

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "input.hpp"
#include "input_schemes.hpp"
#include "ui/elements/label.hpp"
#include "ui/theme.hpp"

namespace qv::ui::screens::game::controls {

namespace {

namespace el = elements;

struct State {
    buttons_t buttons;
    State() {
        buttons.layout = layout::flex::create(node::NodeList{}, flex_options([](auto& o) { o.align_items = "end"; o.justify_content = "end"; }));
    }
};
State& state() { return local<State>(); }

// The element vector is edited directly by `add` and `update`, so the parent links and the
// indices, which start at 1, are written anew before the row is measured again.
void relayout(const layout::flex::FlexPtr& f) {
    int i = 1;
    for (auto& c : *f->elements) {
        c->parent = f;
        c->parent_index = i++;
    }
    f->mutated(false);
    f->update_size();
}

}  // namespace

buttons_t& buttons() { return state().buttons; }

ButtonPtr buttons_t::add(const std::string& input) {
    auto text = el::label::create(input);
    el::quad::options o;
    o.child_element = text;
    auto b = el::element::create<button>(o);
    b->set_child(text);
    b->name = input;
    // A release counts only if this button was pressed. One that arrives after `update` has
    // already cleared the press therefore doesn't lower `holding` twice.
    b->hold_handler = [](el::element::element& e, bool start) {
        auto& self = static_cast<button&>(e);
        auto& registry = buttons();
        if (start) {
            self.ui_pressing = true;
            ++registry.holding;
        } else if (self.ui_pressing) {
            self.ui_pressing = false;
            --registry.holding;
        }
    };
    // New buttons go to the front: polling "a" and then "b" gives the row "b", "a".
    layout->elements->insert(layout->elements->begin(), b);
    relayout(layout);
    name_map[input] = b;
    return b;
}

ButtonPtr buttons_t::get(const std::string& input) const {
    auto it = name_map.find(input);
    return it == name_map.end() ? nullptr : it->second;
}

// The edges belong to the button: one at x 10 with width 20 covers 10 to 30 inclusive.
bool buttons_t::is_in(double px, double py) const {
    for (const auto& [name, b] : name_map) {
        if (px >= b->x && py >= b->y && px <= b->x + b->width && py <= b->y + b->height) return true;
    }
    return false;
}

void buttons_t::update() {
    auto& list = *layout->elements;
    bool removed = false;
    // Walks backwards so that erasing an entry doesn't shift those still to be visited.
    for (std::size_t i = list.size(); i-- > 0;) {
        // The cast relies on `add` being the way elements get into this row. The copied pointer
        // also keeps the button alive until the end of the step, after both containers have let go
        // of it.
        auto b = std::static_pointer_cast<button>(list[i]);
        if (b->updated) {
            b->pressing = b->ui_pressing || b->real_input_state;
            b->border_color = theme::get_color(b->pressing ? "selection_color" : "border_color");
            b->border_thickness = theme::get_number(b->pressing ? "selection_border_thickness" : "border_thickness");
            // The mark lasts for one update; without another poll before the next one, the button
            // is removed.
            b->updated = false;
        } else {
            // A button held while it goes away is no longer held.
            if (b->ui_pressing) {
                b->ui_pressing = false;
                --holding;
            }
            name_map.erase(b->name);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (removed) relayout(layout);
}

void connect() {
    input::set_button_sources(
        [](const std::string& name) {
            auto& registry = buttons();
            ButtonPtr b = registry.get(name);
            if (!b) b = registry.add(name);
            b->updated = true;
            // Only the on-screen press is reported back. `real_input_state` serves the
            // highlighting alone.
            return b->ui_pressing;
        },
        [](const std::string& name, bool value) {
            // The state of an input that has no button is dropped.
            if (ButtonPtr b = buttons().get(name)) b->real_input_state = value;
        });
    input_schemes::set_screen_controls(
        {[] { return static_cast<double>(buttons().holding); }, [](double x, double y) { return buttons().is_in(x, y); }});
}

}  // namespace qv::ui::screens::game::controls
