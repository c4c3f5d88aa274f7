/*
 * Supplies the default key bindings and tells whether a bound key is held. A binding id is either
 * a key name or a whole number from 0 to 9, and id_for_key produces ids in the form is_down
 * understands.
 */
#include "input_schemes/keyboard.hpp"

#include <cmath>

#include "platform/input.hpp"

namespace qv::input_schemes::keyboard {

using platform::Value;

const Defaults& defaults() {
    static const Defaults d = {
        {"focus", {Value("lshift"), Value("rshift")}},
        {"right", {Value("right"), Value("d")}},
        {"left", {Value("left"), Value("a")}},
        {"swap", {Value("space")}},
        {"exit", {Value("escape")}},
        {"restart", {Value("up")}},
        {"ui_backspace", {Value("backspace")}},
        {"ui_delete", {Value("delete")}},
        {"ui_up", {Value("up")}},
        {"ui_down", {Value("down")}},
        {"ui_left", {Value("left")}},
        {"ui_right", {Value("right")}},
        {"ui_click", {Value("return"), Value("space")}},
    };
    return d;
}

bool is_down(const Value& id) {
    if (id.is_string()) return platform::input::is_key_down(id.as_string());
    // The digit keys are bound by their number.
    if (id.is_number()) {
        double n = id.as_number();
        // Fractions, negatives, NaN and numbers above 9 read as not held; 7.0 passes and becomes
        // the key name "7".
        if (n >= 0 && n <= 9 && std::floor(n) == n) {
            return platform::input::is_key_down(std::string(1, static_cast<char>('0' + static_cast<int>(n))));
        }
    }
    return false;
}

Value id_for_key(const std::string& key_name) {
    // "7" gives the number 7, while "f7" fails the length test and stays a string.
    if (key_name.size() == 1 && key_name[0] >= '0' && key_name[0] <= '9') return Value(key_name[0] - '0');
    return Value(key_name);
}

}  // namespace qv::input_schemes::keyboard
