// The 2.1 hue colour and the legacy hue matrix that shifts a wall's colour.
#pragma once

#include <array>

namespace qv::compat::game21::hue {

using Color = std::array<double, 4>;

// Writes the colour of hue `h` (1 is a full turn) into `color`, components 0..255, alpha 255.
void get_color(double h, Color& color);
// (r, g, b) shifted by `h` degrees through the legacy matrix, each result cut to a byte; alpha 255.
Color transform(double h, double r, double g, double b);

}  // namespace qv::compat::game21::hue
