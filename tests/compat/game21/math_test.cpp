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

// The edge-by-edge rule on shapes that are no convex quadrilateral and points anywhere, so that
// the vectorised test answers exactly as the rule: degenerate quads (all on one point, on one
// line), bow ties, small integer grids where crosses are exactly 0, NaN and infinities.
TEST(Game21Math, FourVertexPolygonFollowsTheEdgeRuleEverywhere) {
    auto rule = [](const std::array<double, 8>& v, double x, double y) {
        bool all_le = true, all_ge = true;
        for (int e = 0; e < 4; ++e) {
            const double sx = v[2 * e], sy = v[2 * e + 1];
            const double ex = v[2 * ((e + 1) % 4)] - sx, ey = v[2 * ((e + 1) % 4) + 1] - sy;
            const double cross = (ex * (y - sy)) - (ey * (x - sx));
            all_le = all_le && cross <= 0;
            all_ge = all_ge && cross >= 0;
        }
        return all_le || all_ge;
    };
    const double inf = INFINITY, nan = std::nan("");
    std::vector<std::array<double, 8>> quads = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 4, 0, 0, 0, 4, 0}, {0, 0, 2, 2, 2, 0, 0, 2},
        {1, 1, inf, 1, 3, 3, 1, 3}, {nan, 0, 4, 0, 4, 2, 0, 2},
    };
    std::uint32_t seed = 12345;
    auto next = [&] { return static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 28) - 8; };
    for (int i = 0; i < 2000; ++i) {
        std::array<double, 8> q;
        for (double& c : q) c = next();
        quads.push_back(q);
    }
    for (const auto& q : quads) {
        for (double x = -9; x <= 9; x += 1.5) {
            for (double y : {-9.0, -2.0, 0.0, 0.5, 3.0, 8.0}) {
                ASSERT_EQ(m::point_in_four_vertex_polygon(q, x, y), rule(q, x, y)) << q[0] << " " << q[1] << " " << x << "," << y;
            }
        }
        ASSERT_EQ(m::point_in_four_vertex_polygon(q, nan, 0), rule(q, nan, 0));
    }
}
