/*
 * Checks scalar and geometry helpers at inputs whose results can be worked out by hand, among them
 * a negative zero and points on both sides of a polygon's edge.
 */
#include <gtest/gtest.h>

#include "ui/extmath.hpp"

namespace {

namespace em = qv::ui::extmath;

TEST(Extmath, Helpers) {
    EXPECT_EQ(em::sgn(-0.0), 0);
    EXPECT_EQ(em::sgn(3), 1);
    EXPECT_EQ(em::sgn(-2), -1);
    EXPECT_EQ(em::clamp(5, 0, 3), 3);
    EXPECT_EQ(em::clamp(-1, 0, 3), 0);
    EXPECT_EQ(em::lerp(2, 4, 0.5), 3);
    EXPECT_EQ(em::inverse_lerp(2, 4, 3), 0.5);
    EXPECT_EQ(em::map(5, 0, 10, 100, 200), 150);
    EXPECT_NEAR(em::alpha_max_beta_min(3, 4), 5, 0.1);
    EXPECT_EQ(em::alpha_max_beta_min(0, 7), 7);
    // At t = 0.5 the weights are 1/8, 3/8, 3/8, 1/8, so y = 3/8 + 3/8 = 0.75.
    auto [x, y] = em::cubic_bezier(0, 0, 0, 1, 1, 1, 1, 0, 0.5);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, 0.75);
    const std::vector<double> square{0, 0, 1, 0, 1, 1, 0, 1};
    EXPECT_TRUE(em::point_in_polygon(square, 0.5, 0.5));
    EXPECT_FALSE(em::point_in_polygon(square, 1.5, 0.5));
    EXPECT_EQ(em::tau, 2 * 3.141592653589793);
}

}  // namespace
