/*
 * Turns the current touches into two held-or-not sides.
 */
#include "input_schemes/touch.hpp"

#include "platform/input.hpp"

namespace qv::input_schemes::touch {

using platform::Value;

const Defaults& defaults() {
    static const Defaults d = {
        {"right", {Value("right")}},
        {"left", {Value("left")}},
    };
    return d;
}

bool is_down(const Value& id) {
    if (!id.is_string()) return false;
    const std::string& side = id.as_string();
    bool left = side == "left";
    if (!left && side != "right") return false;
    // Dividing by 2.0 keeps the fraction, so a width of 801 splits at 400.5.
    double half = platform::input::window_width() / 2.0;
    // A touch on the vertical middle counts for both sides.
    for (const auto& t : platform::input::touches()) {
        if (left ? t.x > half : t.x < half) continue;
        // A finger on an on-screen control must not also press a side; the loop goes on because
        // another touch may still match.
        if (screen_controls_is_in(t.x, t.y)) continue;
        return true;
    }
    return false;
}

}  // namespace qv::input_schemes::touch
