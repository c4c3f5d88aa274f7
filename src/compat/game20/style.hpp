// The 2.0 style as the pack preview and the game see it. Loads in threads without a window
// (drawing batch only when not headless; selecting and computing colours draws nothing).
// Defined by the 2.0 simulation.
#pragma once

#include <array>

#include "platform/value.hpp"

namespace qv::compat::game20::style {

using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..255

// Makes the record (nil reads as an empty record) the current style with its 2.0 defaults:
// swap time, pulse factor and colour offset 0, hue at hue_min. With no_listen no mirror
// listener is registered.
void set(const platform::Value& style, bool no_listen);
// The current colours; the colour offset changes only with more than one colour (0 after set).
void compute_colors();
Color get_main_color();
// The colour at (offset + index - 1) modulo the number of colours, index counted from 1;
// 0, 0, 0, 0 without colours. The pack preview takes get_color(2) as the 2.0 cap colour.
Color get_color(int index);

}  // namespace qv::compat::game20::style
