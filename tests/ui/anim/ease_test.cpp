// Easing functions as a table, their clamping and ends, and the quadratic Bezier easing.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/anim/ease.hpp"

namespace {

namespace ease = qv::ui::anim::ease;

// One easing with its expected values at 0.25 and 0.5; the name labels a failure.
struct Row {
    const char* name;
    double (*fn)(double);
    double at_quarter, at_half;
};

// Gives the table a plain function of one double. A call can rely on default arguments or
// overloads, which a function pointer cannot.
double in_bounce1(double x) { return ease::in_bounce(x); }
double out_bounce1(double x) { return ease::out_bounce(x); }

TEST(Ease, TableOfAllEasings) {
    const double pi = 3.141592653589793;
    // Expected values are written out independently of the code under test. For the quadratics at
    // 0.25: in gives 0.25² = 0.0625, out gives 1 - 0.75² = 0.4375, in-out gives 2 * 0.0625 =
    // 0.125.
    const Row rows[] = {
        {"in_sine", ease::in_sine, 1 - std::cos(pi / 8), 1 - std::cos(pi / 4)},
        {"in_out_sine", ease::in_out_sine, (1 - std::cos(pi / 4)) / 2, 0.5},
        {"out_sine", ease::out_sine, std::sin(pi / 8), std::sqrt(2) / 2},
        {"in_quad", ease::in_quad, 0.0625, 0.25},
        {"in_out_quad", ease::in_out_quad, 0.125, 0.5},
        {"out_quad", ease::out_quad, 0.4375, 0.75},
        {"in_cubic", ease::in_cubic, 0.015625, 0.125},
        {"in_out_cubic", ease::in_out_cubic, 0.0625, 0.5},
        {"out_cubic", ease::out_cubic, 1 - 0.421875, 0.875},
        {"in_quart", ease::in_quart, 0.00390625, 0.0625},
        {"in_out_quart", ease::in_out_quart, 0.03125, 0.5},
        {"out_quart", ease::out_quart, 1 - 0.31640625, 0.9375},
        {"in_quint", ease::in_quint, 0.0009765625, 0.03125},
        {"in_out_quint", ease::in_out_quint, 0.015625, 0.5},
        {"out_quint", ease::out_quint, 1 - 0.2373046875, 0.96875},
        {"in_expo", ease::in_expo, std::pow(2, -7.5), std::pow(2, -5)},
        {"in_out_expo", ease::in_out_expo, std::pow(2, -5) / 2, 0.5},
        {"out_expo", ease::out_expo, 1 - std::pow(2, -2.5), 1 - std::pow(2, -5)},
        {"in_circ", ease::in_circ, 1 - std::sqrt(1 - 0.0625), 1 - std::sqrt(0.75)},
        {"in_out_circ", ease::in_out_circ, (1 - std::sqrt(0.75)) / 2, 0.5},
        {"out_circ", ease::out_circ, std::sqrt(1 - 0.5625), std::sqrt(0.75)},
        {"in_back", ease::in_back, 2.70158 / 64 - 1.70158 / 16, 2.70158 / 8 - 1.70158 / 4},
        {"in_out_back", ease::in_out_back, 0.25 * (3.5949095 * 0.5 - 2.5949095) / 2, 0.5},
        {"out_back", ease::out_back, 1 - 2.70158 * 0.421875 + 1.70158 * 0.5625, 1 - 2.70158 / 8 + 1.70158 / 4},
        {"in_elastic", ease::in_elastic, -std::pow(2, -7.5) * std::sin((2.5 - 10.75) * 2 * pi / 3),
         -std::pow(2, -5) * std::sin((5 - 10.75) * 2 * pi / 3)},
        {"in_out_elastic", ease::in_out_elastic, -std::pow(2, -5) * std::sin((5 - 11.125) * 4 * pi / 9) / 2,
         std::sin((10 - 11.125) * 4 * pi / 9) / 2 + 1},
        {"out_elastic", ease::out_elastic, std::pow(2, -2.5) * std::sin((2.5 - 0.75) * 2 * pi / 3) + 1,
         std::pow(2, -5) * std::sin((5 - 0.75) * 2 * pi / 3) + 1},
        {"in_bounce", in_bounce1, 0.1464466094067262, 0.5},
        {"in_out_bounce", ease::in_out_bounce, 0.1464466094067262, 0.5},
        {"out_bounce", out_bounce1, 1 - std::fabs(std::cos((1 - 1 / 0.75) * pi)) * std::pow(std::sin(0.75 * pi / 2), 2),
         0.5},
    };
    for (const Row& r : rows) {
        // All rows share the same expectations, so the trace tells which easing failed.
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(r.fn(0.25), r.at_quarter, 1e-12);
        EXPECT_NEAR(r.fn(0.5), r.at_half, 1e-12);
        // Clamped outside [0, 1]; the formulas end at 0 and 1 up to rounding.
        EXPECT_NEAR(r.fn(0), 0, 1e-15);
        EXPECT_NEAR(r.fn(1), 1, 1e-15);
        // Compared exactly: clamping the input first feeds the formula the same argument, so even
        // rounding errors agree.
        EXPECT_EQ(r.fn(-3), r.fn(0));
        EXPECT_EQ(r.fn(7), r.fn(1));
    }
    // These ends must be exact. The bare exponential 1 - 2^-10 would stop near 0.999 at 1, and
    // 2^(-10) would not reach 0 at 0.
    EXPECT_EQ(ease::out_expo(1), 1);
    EXPECT_EQ(ease::in_expo(0), 0);
    EXPECT_EQ(ease::in_out_elastic(1), 1);
    EXPECT_EQ(ease::out_sine(-1), 0);
    EXPECT_EQ(ease::out_sine(2), 1);
    // Linear is the exception: it passes values outside [0, 1] through unclamped.
    EXPECT_EQ(ease::linear(-0.5), -0.5);
    EXPECT_EQ(ease::linear(1.5), 1.5);
    // The mirror of in_bounce at 0.25: 1 - 0.1464466 = 0.8535534.
    EXPECT_NEAR(ease::out_bounce(0.75), 0.8535533905932737, 1e-12);
    EXPECT_NEAR(ease::in_bounce(0.25), 0.1464, 1e-4);
}

TEST(Ease, QuadBezier) {
    auto b = ease::new_quad_bezier(0.25, 0.75);
    EXPECT_EQ(b(0), 0);
    EXPECT_EQ(b(1), 1);
    // Solves 2(1 - t)t * 0.25 + t² = 0.5 for the curve parameter, giving t ≈ 0.618; the y formula
    // then yields about 0.736.
    const double t = (std::sqrt(0.0625 + 0.25) - 0.25) / 0.5;
    EXPECT_DOUBLE_EQ(b(0.5), 2 * (1 - t) * t * 0.75 + t * t);
    // x0 exactly 0.5: a parabola in x, not clamped.
    auto p = ease::new_quad_bezier(0.5, 1);
    // The general solution divides by 1 - 2 * x0, which is 0 here. With t = x the result is 2 *
    // 0.5 * 0.5 + 0.25 = 0.75.
    EXPECT_DOUBLE_EQ(p(0.5), 0.75);
    // At x = 2 the parabola has come back down: -4 + 4 = 0.
    EXPECT_DOUBLE_EQ(p(2), 2 * (1 - 2) * 2 + 4);
    // x0 outside [0, 1] is clamped.
    auto c = ease::new_quad_bezier(-1, 0.5);
    auto c0 = ease::new_quad_bezier(0, 0.5);
    EXPECT_EQ(c(0.3), c0(0.3));
}

}  // namespace
