// The shared geometry helpers: orbit point, even-odd test, convex quadrilateral test.
#include "compat/game21/math.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace m = qv::compat::game21::math;

TEST(Game21Math, OrbitReturnsOrWritesInPlace) {
    const m::Point c{10, -4};
    const auto p = m::get_orbit(c, std::atan2(0.0, -1.0), 3);  // pi
    EXPECT_NEAR(p.x, 7, 1e-12);
    EXPECT_NEAR(p.y, -4, 1e-12);
    m::Point same = c;  // result may alias the start point
    m::get_orbit(same, 0, 5, same);
    EXPECT_EQ(same.x, 15);
    EXPECT_EQ(same.y, -4);
}

TEST(Game21Math, PointInPolygonEvenOdd) {
    // A concave "C" shape: the notch is outside.
    const std::vector<double> c = {0, 0, 10, 0, 10, 3, 3, 3, 3, 7, 10, 7, 10, 10, 0, 10};
    struct Case { double x, y; bool inside; };
    const Case cases[] = {
        {1, 5, true}, {5, 5, false}, {5, 1.5, true}, {5, 8.5, true}, {11, 5, false}, {-1, 5, false},
        {5, -1, false},
    };
    for (const auto& k : cases) EXPECT_EQ(m::point_in_polygon(c, k.x, k.y), k.inside) << k.x << "," << k.y;
    // A self-crossing quadrilateral (bow tie): the even-odd rule, not the winding.
    const std::vector<double> bow = {0, 0, 10, 10, 10, 0, 0, 10};
    EXPECT_TRUE(m::point_in_polygon(bow, 1, 5));
    EXPECT_FALSE(m::point_in_polygon(bow, 5, 1));
    EXPECT_FALSE(m::point_in_polygon(std::vector<double>{}, 0, 0));
    EXPECT_FALSE(m::point_in_polygon(bow, std::nan(""), 5));
}

TEST(Game21Math, FourVertexPolygonEitherWindingBoundaryIncluded) {
    const std::array<double, 8> ccw = {0, 0, 4, 0, 4, 2, 0, 2};
    const std::array<double, 8> cw = {0, 0, 0, 2, 4, 2, 4, 0};
    struct Case { double x, y; bool inside; };
    const Case cases[] = {
        {2, 1, true}, {0, 0, true}, {4, 1, true}, {2, 2, true}, {4.0001, 1, false}, {2, -0.0001, false},
        {std::nan(""), 1, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(m::point_in_four_vertex_polygon(ccw, k.x, k.y), k.inside) << k.x << "," << k.y;
        EXPECT_EQ(m::point_in_four_vertex_polygon(cw, k.x, k.y), k.inside) << k.x << "," << k.y;
    }
}
