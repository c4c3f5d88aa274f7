/*
 * Steps through the chosen level's difficulty multipliers and builds the option table that a
 * recorded attempt starts with. set_level runs at the first click on a level and begins at
 * multiplier 1; the two buttons go through change, which keeps the index in range. Both end in
 * set_profile, which brings the label, `current`, the score and the buttons in line with the
 * index. The widgets come from make_layout, and until it has run set_profile skips them.
 */
#include "ui/screens/levelselect/options.hpp"

#include <algorithm>
#include <stdexcept>

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "log.hpp"
#include "ui/elements/icon.hpp"
#include "ui/screens/levelselect/score.hpp"
#include "ui/theme.hpp"

namespace qv::ui::screens::levelselect::options {

namespace {

namespace el = elements;

struct State {
    options_t options;
};
State& state() { return local<State>(); }

// A level without a multiplier list gives an empty result, which set_level then rejects with its
// exception.
std::vector<double> multipliers_of(const LevelRecord& level) {
    std::vector<double> out;
    const Value& list = level.options.is_table() ? level.options.get(Value("difficulty_mult")) : Value();
    if (list.is_table()) {
        for (const Value& v : list.as_table().array)
            if (v.is_number()) out.push_back(v.as_number());
    }
    return out;
}

void set_disabled(el::quad::quad& button, bool disabled) {
    // The flag is what the click handler tests; the style entry carries the same state into
    // set_style.
    button.disabled = disabled;
    button.style["disabled"] = disabled;
    button.set_style(button.style);
}

el::quad::QuadPtr make_button(const std::string& icon, int amount) {
    el::quad::options o;
    o.child_element = el::icon::create(icon);
    o.selectable = true;
    o.deselect_on_disable = false;
    o.style = node::Style{{"background_color", theme::get_color("background_color")},
                          {"border_color", theme::get_color("border_color")},
                          {"border_thickness", 1.0}};
    o.selection_handler = [](el::element::element& e) {
        theme::get_selection_handler()(e);
        // Copies the present border colour into the style, because set_disabled applies the whole
        // style again and would otherwise bring back an older colour.
        if (e.border_color) e.style["border_color"] = *e.border_color;
    };
    o.click_handler = [amount](el::element::element& e) {
        if (e.disabled) return false;
        options().change(amount);
        return true;
    };
    return el::quad::create(o);
}

}  // namespace

options_t& options() { return state().options; }

void options_t::set_level(const PackPtr& p, const LevelRecord& l) {
    // Starts from a new table, so no option of the previous level is left in the next attempt.
    current = Value::table();
    current.set(Value("difficulty_mult"), Value(1.0));
    multipliers = multipliers_of(l);
    auto one = std::find(multipliers.begin(), multipliers.end(), 1.0);
    if (one == multipliers.end()) throw std::runtime_error("difficulty mult 1 not in compat level's options!");
    pack = p;
    level = &l;
    // Turns the position into an index counted from 1: in {0.5, 1, 2} the 1 is at offset 1, so the
    // index is 2.
    set_profile(static_cast<int>(one - multipliers.begin()) + 1);
}

// Needs an index from 1 to multipliers.size(), which set_level and change ensure; the label line
// reads the vector unchecked.
void options_t::set_profile(int i) {
    index = i;
    if (label) label->set_text(log::format_number(multipliers[index - 1]));
    // Every option of the level takes its value at the index (only difficulty_mult exists).
    if (level && level->options.is_table()) {
        for (const auto& [name, list] : level->options.as_table().hash) {
            // A list shorter than the index is passed over and leaves that option as it was.
            if (list.is_table() && static_cast<std::size_t>(index) <= list.as_table().array.size())
                current.set(name, list.as_table().array[index - 1]);
        }
    }
    if (pack && level) score::score().refresh(pack->id, level->id);
    // At either end the button leading outward is disabled; a level with a single multiplier
    // disables both.
    if (left) set_disabled(*left, index == 1);
    if (right) set_disabled(*right, index == static_cast<int>(multipliers.size()));
}

void options_t::change(int amount) {
    // Before a level is chosen the list is empty, and clamp with an upper bound of 0 below the
    // lower bound of 1 is undefined.
    if (multipliers.empty()) return;
    set_profile(std::clamp(index + amount, 1, static_cast<int>(multipliers.size())));
}

layout::flex::FlexPtr make_layout() {
    options_t& o = options();
    o.left = make_button("chevron-left", -1);
    o.right = make_button("chevron-right", 1);
    o.label = el::label::create("1");
    // Both stay disabled until set_level gives them something to step through.
    set_disabled(*o.left, true);
    set_disabled(*o.right, true);
    o.layout = layout::flex::create(node::NodeList{o.left, o.label, o.right},
                                    flex_options([](auto& o) { o.align_items = "center"; o.justify_content = "between"; o.align_relative_to = "area"; }));
    return o.layout;
}

// Drops the widgets along with the choice, so make_layout has to run again before anything is
// shown.
void reset() { state().options = options_t{}; }

}  // namespace qv::ui::screens::levelselect::options
