// A colour of four 0..255 components as the drawing colour (each component / 255).
#pragma once

#include <array>

namespace qv::compat::game21::color_transform {

std::array<double, 4> color_transform(double r, double g, double b, double a);

}  // namespace qv::compat::game21::color_transform
