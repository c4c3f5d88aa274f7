// The UI theme: every UI colour and border thickness. Two themes, `default` (current from the
// start) and `old_default`.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>

#include "ui/node.hpp"

namespace qv::ui::elements::element {
class element;
}

namespace qv::ui::theme {

using node::Color;
using ThemeValue = std::variant<Color, double>;
using Theme = std::map<std::string, ThemeValue>;

const std::map<std::string, Theme>& themes();
// The current theme's value, else the default theme's; throws std::out_of_range for an
// unknown key.
const ThemeValue& get(const std::string& key);
Color get_color(const std::string& key);
double get_number(const std::string& key);
// Makes the named theme current; an unknown name is ignored.
void set(const std::string& name);
const std::string& current_theme();

// A new handler that shows whether the element is selected in its border fields.
std::function<void(elements::element::element&)> get_selection_handler();

}  // namespace qv::ui::theme
