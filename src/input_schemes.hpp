// The input schemes: the keyboard, the mouse and the touch screen. Each names its default ids
// for the logical inputs and answers whether an id is held down now.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.hpp"

namespace qv::input_schemes {

// Logical input name -> default ids, in the order the scheme lists them; inputs without a
// default are absent.
using Defaults = std::vector<std::pair<std::string, std::vector<platform::Value>>>;

struct InputScheme {
    std::string name;
    const Defaults* defaults;
    bool (*is_down)(const platform::Value& id);

    // The default ids of one input (empty when the scheme has none).
    std::vector<platform::Value> defaults_of(const std::string& input) const;
};

// "keyboard", "mouse" and "touch", in that order: the order bindings are kept in.
const std::vector<InputScheme>& all();
// The scheme of that name, nullptr when there is none.
const InputScheme* get(const std::string& name);

// An id as text: numbers in decimal without a fraction.
std::string id_text(const platform::Value& id);
// The recorded name of an input: scheme, "_" and the id ("keyboard_lshift", "mouse_1").
std::string key_name(const std::string& scheme, const platform::Value& id);

// One element of a binding setting: the scheme and its ids.
struct InputBinding {
    std::string scheme;
    std::vector<platform::Value> ids;
    bool operator==(const InputBinding&) const = default;
};

// A binding list as a value: an array of tables {ids = [...], scheme = "..."}.
platform::Value to_value(const std::vector<InputBinding>& bindings);
// A value read back as a binding list; false when it is not one (the list is left empty).
bool from_value(const platform::Value& v, std::vector<InputBinding>& out);
// A copy of a binding list value with its bindings in scheme order (keyboard, mouse, touch, then
// other schemes by name), bindings of one scheme in their own order. Other values come back as
// they are.
platform::Value ordered(const platform::Value& bindings);

// The game screen's on-screen buttons, which the mouse and touch schemes consult. The interface
// registers them; without that nothing is held and no point lies on a button.
struct ScreenControls {
    std::function<double()> holding;                 // number of held on-screen buttons
    std::function<bool(double x, double y)> is_in;   // whether a window point lies on a button
};
void set_screen_controls(ScreenControls controls);
double screen_controls_holding();
bool screen_controls_is_in(double x, double y);

}  // namespace qv::input_schemes
