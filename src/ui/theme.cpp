/*
 * Holds the built-in themes and answers lookups in the current one. set changes only the stored
 * name, and get resolves that name and the key anew on each call, so a change shows up at the next
 * lookup; a colour copied earlier stays as it was. get_color and get_number narrow the result to
 * the kind the caller expects.
 */
#include "ui/theme.hpp"

#include <stdexcept>

#include "context.hpp"
#include "ui/elements/element.hpp"

namespace qv::ui::theme {

namespace {

struct State {
    std::string current = "default";
};

State& state() { return local<State>(); }

}  // namespace

// Built once on first use and never changed, so references into it stay valid while the program
// runs.
const std::map<std::string, Theme>& themes() {
    static const std::map<std::string, Theme> t = {
        {"default",
         {{"text_color", Color{1, 1, 1, 1}},
          {"greyed_out_text_color", Color{1, 1, 1, 0.5}},
          {"highlight_text_color", Color{0.5, 0.5, 0, 1}},
          {"contrast_text_color", Color{0, 0, 0, 1}},
          {"background_color", Color{0.1, 0.1, 0.1, 0.7}},
          {"contrast_background_color", Color{1, 1, 1, 1}},
          {"light_background_color", Color{0.5, 0.5, 0.5, 1}},
          {"selection_color", Color{0, 0, 1, 0.7}},
          {"light_selection_color", Color{0.5, 0.5, 0, 1}},
          {"transparent_light_selection_color", Color{0.5, 0.5, 0, 0.7}},
          {"border_color", Color{0, 0, 0, 0.7}},
          {"border_thickness", 2.0},
          {"selection_border_thickness", 4.0}}},
        {"old_default",
         {{"text_color", Color{1, 1, 1, 1}},
          {"greyed_out_text_color", Color{1, 1, 1, 0.5}},
          {"highlight_text_color", Color{0.5, 0.5, 0, 1}},
          {"contrast_text_color", Color{0, 0, 0, 1}},
          {"background_color", Color{0, 0, 0, 1}},
          {"contrast_background_color", Color{1, 1, 1, 1}},
          {"light_background_color", Color{0.5, 0.5, 0.5, 1}},
          {"selection_color", Color{0, 0, 1, 1}},
          {"light_selection_color", Color{0.5, 0.5, 1, 1}},
          {"transparent_light_selection_color", Color{0.5, 0.5, 0, 1}},
          {"border_color", Color{1, 1, 1, 1}},
          {"border_thickness", 1.0},
          {"selection_border_thickness", 2.0}}},
    };
    return t;
}

const ThemeValue& get(const std::string& key) {
    const auto& all = themes();
    // at finds the name: it starts as "default", and set accepts only names in the table.
    const Theme& current = all.at(state().current);
    auto it = current.find(key);
    if (it != current.end()) return it->second;
    const Theme& fallback = all.at("default");
    auto f = fallback.find(key);
    if (f == fallback.end()) throw std::out_of_range("no theme value '" + key + "'");
    return f->second;
}

// std::get throws std::bad_variant_access when the value is of the other kind, as for
// get_color("border_thickness").
Color get_color(const std::string& key) { return std::get<Color>(get(key)); }
double get_number(const std::string& key) { return std::get<double>(get(key)); }

void set(const std::string& name) {
    if (themes().count(name)) state().current = name;
}

// A reference to the stored string: after set it reads the new name.
const std::string& current_theme() { return state().current; }

std::function<void(elements::element::element&)> get_selection_handler() {
    // Captures nothing and reads the theme when called, so a handler made earlier follows a later
    // set. Under default a selected element gets thickness 4, and 2 again when called after it is
    // deselected.
    return [](elements::element::element& e) {
        if (e.selected) {
            e.border_color = get_color("selection_color");
            e.border_thickness = get_number("selection_border_thickness");
        } else {
            e.border_color = get_color("border_color");
            e.border_thickness = get_number("border_thickness");
        }
    };
}

}  // namespace qv::ui::theme
