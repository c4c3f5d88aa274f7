/*
 * Computes colours from hues in two independent ways: a piecewise walk around the colour circle,
 * and a matrix that turns an existing colour and cuts the result to bytes.
 */
#include "compat/game21/hue.hpp"

#include <cmath>

namespace qv::compat::game21::hue {

namespace {

// As the legacy game cut a real to a byte: floor the magnitude, restore the sign, wrap to 0..255.
double to_byte(double x) {
    // Out of range values wrap instead of clamping: 300.9 becomes 300, then 44, and -3.7 becomes
    // -3, then 253.
    const double t = x < 0 ? -std::floor(-x) : std::floor(x);
    return t - std::floor(t / 256) * 256;
}

}  // namespace

void get_color(double h, Color& color) {
    // The circle has six sections; i is the section and f the position in it. Hue 0.25 gives 1.5,
    // so i = 1 and q = 0.5: (127.5, 255, 0), with the fraction kept.
    const double i = std::floor(6 * h);
    const double f = 6 * h - i;
    const double q = 1 - f;
    const double t = f;
    double r, g, b;
    if (i == 0) { r = 1; g = t; b = 0; }
    else if (i == 1) { r = q; g = 1; b = 0; }
    else if (i == 2) { r = 0; g = 1; b = t; }
    else if (i == 3) { r = 0; g = q; b = 1; }
    else if (i == 4) { r = t; g = 0; b = 1; }
    else { r = 1; g = 0; b = q; }
    color[0] = r * 255;
    color[1] = g * 255;
    color[2] = b * 255;
    color[3] = 255;
}

Color transform(double h, double r, double g, double b) {
    // 3.14, not pi: the legacy value.
    const double u = std::cos(h * 3.14 / 180);
    const double w = std::sin(h * 3.14 / 180);
    const double red = (0.701 * u + 0.168 * w) * r + (-0.587 * u + 0.330 * w) * g + (-0.114 * u - 0.497 * w) * b;
    const double green = (-0.299 * u - 0.328 * w) * r + (0.413 * u + 0.035 * w) * g + (-0.114 * u + 0.292 * w) * b;
    const double blue = (-0.3 * u + 1.25 * w) * r + (-0.588 * u - 1.05 * w) * g + (0.886 * u - 0.203 * w) * b;
    return {to_byte(red), to_byte(green), to_byte(blue), 255};
}

}  // namespace qv::compat::game21::hue
