/*
 * Maps animation progress to an eased fraction with closed formulas, without any state. Most
 * families come as in, out and in_out: out is the in curve turned by half a turn, 1 - in(1 - x),
 * and in_out joins two halves that meet at 0.5. Formulas that miss 0 or 1 slightly at an end, or
 * divide by zero there, return that end directly. The back and elastic curves leave the range 0 to
 * 1 on the way.
 */
#include "ui/anim/ease.hpp"

#include <cmath>

namespace qv::ui::anim::ease {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double back_a = 1.70158;
constexpr double back_b = back_a * 1.525;
// One more than back_a, so that in_back(1) = back_c - back_a = 1.
constexpr double back_c = back_a + 1;
constexpr double elastic_a = 2 * pi / 3;
constexpr double elastic_b = elastic_a / 1.5;

// NaN fails both comparisons and is passed through.
double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

}  // namespace

double linear(double x) { return x; }

double in_sine(double x) {
    x = clamp01(x);
    return 1 - std::cos(x * pi / 2);
}
double in_out_sine(double x) {
    x = clamp01(x);
    return (1 - std::cos(pi * x)) / 2;
}
double out_sine(double x) {
    x = clamp01(x);
    return std::sin(x * pi / 2);
}

double in_quad(double x) {
    x = clamp01(x);
    return x * x;
}
double in_out_quad(double x) {
    x = clamp01(x);
    if (x < 0.5) return 2 * x * x;
    // u runs from 1 down to 0 over the second half, mirroring the first: 0.25 gives 0.125, and
    // 0.75 gives u = 0.5 and 1 - 0.125 = 0.875. The higher powers below work alike.
    const double u = 2 - 2 * x;
    return 1 - u * u / 2;
}
double out_quad(double x) {
    x = clamp01(x);
    return 1 - (1 - x) * (1 - x);
}

double in_cubic(double x) {
    x = clamp01(x);
    return x * x * x;
}
double in_out_cubic(double x) {
    x = clamp01(x);
    if (x < 0.5) return 4 * x * x * x;
    const double u = 2 - 2 * x;
    return 1 - u * u * u / 2;
}
double out_cubic(double x) {
    x = clamp01(x);
    const double u = 1 - x;
    return 1 - u * u * u;
}

double in_quart(double x) {
    x = clamp01(x);
    return x * x * x * x;
}
double in_out_quart(double x) {
    x = clamp01(x);
    if (x < 0.5) return 8 * x * x * x * x;
    const double u = 2 - 2 * x;
    return 1 - u * u * u * u / 2;
}
double out_quart(double x) {
    x = clamp01(x);
    const double u = 1 - x;
    return 1 - u * u * u * u;
}

double in_quint(double x) {
    x = clamp01(x);
    return x * x * x * x * x;
}
double in_out_quint(double x) {
    x = clamp01(x);
    if (x < 0.5) return 16 * x * x * x * x * x;
    const double u = 2 - 2 * x;
    return 1 - u * u * u * u * u / 2;
}
double out_quint(double x) {
    x = clamp01(x);
    const double u = 1 - x;
    return 1 - u * u * u * u * u;
}

double in_expo(double x) {
    x = clamp01(x);
    // The power alone would give 2^-10, about 0.001, at the start instead of 0.
    return x == 0 ? 0 : std::pow(2, 10 * x - 10);
}
double in_out_expo(double x) {
    x = clamp01(x);
    if (x < 0.5) return x == 0 ? 0 : std::pow(2, 20 * x - 10) / 2;
    return x == 1 ? 1 : (2 - std::pow(2, 10 - 20 * x)) / 2;
}
double out_expo(double x) {
    x = clamp01(x);
    return x == 1 ? 1 : 1 - std::pow(2, -10 * x);
}

double in_circ(double x) {
    x = clamp01(x);
    return 1 - std::sqrt(1 - x * x);
}
double in_out_circ(double x) {
    x = clamp01(x);
    const double y = 2 * x;
    // Both branches work on y = 2x and give 0.5 at y = 1.
    if (y < 1) return (1 - std::sqrt(1 - y * y)) / 2;
    return (std::sqrt(1 - (2 - y) * (2 - y)) + 1) / 2;
}
double out_circ(double x) {
    x = clamp01(x);
    return std::sqrt(1 - (1 - x) * (1 - x));
}

double in_back(double x) {
    x = clamp01(x);
    // Dips below 0 before rising: at 0.5 it is about 0.338 - 0.425 = -0.088. out_back overshoots 1
    // by the same amount.
    return back_c * x * x * x - back_a * x * x;
}
double in_out_back(double x) {
    x = clamp01(x);
    const double y = 2 * x;
    if (y < 1) return y * y * ((back_b + 1) * y - back_b) / 2;
    const double z = y - 2;
    return (z * z * ((back_b + 1) * z + back_b) + 2) / 2;
}
double out_back(double x) {
    x = clamp01(x);
    const double y = x - 1;
    return 1 + back_c * y * y * y + back_a * y * y;
}

double in_elastic(double x) {
    x = clamp01(x);
    const double y = 10 * x;
    if (y == 0) return 0;
    if (y == 10) return 1;
    // A sine whose amplitude doubles with each tenth of progress, reaching full size at the end.
    return -std::pow(2, y - 10) * std::sin((y - 10.75) * elastic_a);
}
double in_out_elastic(double x) {
    x = clamp01(x);
    const double y = 20 * x;
    if (y < 10) {
        if (y == 0) return 0;
        return -std::pow(2, y - 10) * std::sin((y - 11.125) * elastic_b) / 2;
    }
    if (y == 20) return 1;
    // At y = 10 the sine is -1, so this half starts at -1 / 2 + 1 = 0.5, where the first half
    // ends.
    return std::pow(2, 10 - y) * std::sin((y - 11.125) * elastic_b) / 2 + 1;
}
double out_elastic(double x) {
    x = clamp01(x);
    const double y = 10 * x;
    if (y == 0) return 0;
    if (y == 10) return 1;
    return std::pow(2, -y) * std::sin((y - 0.75) * elastic_a) + 1;
}

double in_bounce(double x, double f) {
    x = clamp01(x);
    // Guards the 1 / x below.
    if (x == 0) return 0;
    const double s = std::sin(x * pi / 2);
    // The cosine swings faster as x nears 0, fabs folds it into bounces, and s * s fades them in;
    // a larger f gives more bounces. At x = 0.5 with f = 1 this is |cos(-pi)| * 0.5 = 0.5.
    return std::fabs(std::cos(f * (1 - 1 / x) * pi) * s * s);
}
double in_out_bounce(double x) {
    x = clamp01(x);
    // The halves are not rescaled: in_bounce(0.5) and out_bounce(0.5) are both 0.5, so they join
    // without a jump.
    return x < 0.5 ? in_bounce(x) : out_bounce(x);
}
double out_bounce(double x, double f) {
    x = clamp01(x);
    if (x == 1) return 1;
    return 1 - in_bounce(1 - x, f);
}

Easing new_quad_bezier(double x0, double y0) {
    // With x0 = 0.5 the curve's x equals its parameter, and the general formula would divide by
    // zero.
    if (x0 == 0.5) return [y0](double x) { return 2 * (1 - x) * x * y0 + x * x; };
    x0 = clamp01(x0);
    return [x0, y0](double x) {
        x = clamp01(x);
        // Solves x = 2(1 - t)t * x0 + t * t for the curve parameter t. For x0 = 0, y0 = 1 and x =
        // 0.25, t is 0.5 and the result is 0.5 + 0.25 = 0.75.
        const double t = (std::sqrt(x0 * x0 + (1 - 2 * x0) * x) - x0) / (1 - 2 * x0);
        return 2 * (1 - t) * t * y0 + t * t;
    };
}

}  // namespace qv::ui::anim::ease
