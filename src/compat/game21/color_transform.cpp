/*
 * Divides each component by 255 without clamping, so 510 comes out as 2.
 */
#include "compat/game21/color_transform.hpp"

namespace qv::compat::game21::color_transform {

std::array<double, 4> color_transform(double r, double g, double b, double a) {
    return {r / 255, g / 255, b / 255, a / 255};
}

}  // namespace qv::compat::game21::color_transform
