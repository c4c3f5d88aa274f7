/*
 * Supplies the default button bindings and tells whether a bound mouse button is held.
 */
#include "input_schemes/mouse.hpp"

#include <cmath>

#include "platform/input.hpp"

namespace qv::input_schemes::mouse {

using platform::Value;

const Defaults& defaults() {
    static const Defaults d = {
        {"right", {Value(2)}},
        {"left", {Value(1)}},
        {"swap", {Value(3)}},
    };
    return d;
}

bool is_down(const Value& id) {
    if (!platform::input::touches().empty()) return false;
    if (screen_controls_holding() > 0) return false;
    double n = 0;
    if (id.is_number()) n = id.as_number();
    else if (id.is_uint64()) n = static_cast<double>(id.as_uint64());
    else return false;
    // Checked before the cast to int, so 2.5, 0, NaN and a huge uint64 id read as up and never
    // reach the platform.
    if (std::floor(n) != n || n < 1 || n > 5) return false;
    return platform::input::is_mouse_down(static_cast<int>(n));
}

}  // namespace qv::input_schemes::mouse
