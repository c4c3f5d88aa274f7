// The 1.92 style as the pack preview and the game see it: the current style record and its
// computed colours. Loads in threads without a window: the drawing batch is made only when not
// headless, and selecting and computing colours draws nothing. Defined by the 1.92 simulation.
#pragma once

#include <array>

#include "platform/value.hpp"

namespace qv::compat::game192::style {

using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..255

// Makes the record (which may be empty) the current style: hue at its hue_min, pulse factor,
// swap time and colour start index 0, every missing key its 1.92 default (or 0), every colour
// record completed with its defaults. With no_listen no mirror listener is registered (so it
// can run inside the asset index thread).
void select(const platform::Value& style, bool no_listen);
// The current colours of the main colour and of every style colour, and the colour start
// index from the swap time (0 right after select).
void compute_colors();
Color get_main_color();
// The colour at (start index + index) modulo the number of colours, index counted from 0;
// 0, 0, 0, 0 without colours.
Color get_color(int index);
// The cap colour: with exactly two colours the one at position 2 minus the start index,
// otherwise at 2 plus the start index (positions from 1); 0, 0, 0, 0 when there is none.
Color get_second_color();

}  // namespace qv::compat::game192::style
