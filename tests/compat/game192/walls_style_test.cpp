/*
 * Checks the 1.92 walls, player and style against values worked out in the tests. Walls are
 * spawned through a level or placed by hand, moved with update and then read back from their
 * public lists. The player tests compare the point-in-wall answer with a plain crossing count,
 * then let a wall kill a player. The style tests parse small JSON styles and follow colours, hue
 * and swapping over updates; they call compute_colors before reading a colour.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "compat/game192/level.hpp"
#include "compat/game192/player.hpp"
#include "compat/game192/style.hpp"
#include "compat/game192/walls.hpp"
#include "compat/json_parser.hpp"
#include "compat/numeric.hpp"

namespace qv::test {
namespace {

namespace g = qv::compat::game192;
using platform::Value;
using qv::compat::numeric::float_round;

Value json(const std::string& text) { return qv::compat::json_parser::parse(text); }

struct Game192Walls : ::testing::Test {
    // Declared before walls, so it is destroyed after them; set_level_data is given its address.
    g::level::Level level;
    g::walls::Walls walls;
    void SetUp() override {
        level.set(json(R"({"sides": 6, "speed_multiplier": 1, "wall_angle_right": 2, "wall_skew_right": 3})"));
        walls.set_level_data(&level, 1);
    }
};

// With six sides, side 0 spans 60 degrees and starts at -30. Values 6 and 7 are a near corner at
// distance 1600; values 0 and 1 are the far corner on the same side, turned by wall_angle_right
// (2) and pushed out by the thickness and wall_skew_right (1600 + 40 + 3). Degrees are divided by
// 57.3, not by the exact 180/pi, so an exact conversion would fail these comparisons.
TEST_F(Game192Walls, CornersAreRoundedAndUseTheLegacyDegreeConstant) {
    walls.wall(0, 40);
    ASSERT_EQ(walls.moving.size(), 1u);
    const auto& v = walls.moving[0].vertices;
    const double r = float_round(57.3);
    EXPECT_EQ(v[6], float_round(std::cos(-30 / r) * 1600));
    EXPECT_EQ(v[7], float_round(std::sin(-30 / r) * 1600));
    EXPECT_EQ(v[0], float_round(std::cos((-30.0 + 2) / r) * (1600 + 40 + 3.0)));
    EXPECT_EQ(v[1], float_round(std::sin((-30.0 + 2) / r) * (1600 + 40 + 3.0)));
}

// A merged spawn adds no entry to moving but still raises size(), so the two differ: one entry for
// two walls. After an update the same call makes a new entry, giving two entries for three walls.
TEST_F(Game192Walls, EqualSpawnsMergeWithinATickOnly) {
    walls.wall(1, 40);
    walls.wall(1, 40);
    EXPECT_EQ(walls.moving.size(), 1u);
    EXPECT_EQ(walls.size(), 2);
    walls.update(0.25, 75);
    walls.wall(1, 40);
    EXPECT_EQ(walls.moving.size(), 2u);
    EXPECT_EQ(walls.size(), 3);
    walls.wall(1, std::nan(""));
    EXPECT_EQ(walls.size(), 3) << "a NaN thickness spawns nothing";
}

TEST_F(Game192Walls, AWallThatStopsKeepsCountingAndCollidesOnceExamined) {
    // Speed 4 losing 1 per frame reaches 0 after about four one-frame updates, so the loop below
    // has room to spare within its ten.
    walls.wall_acc(0, 40, 4, -1, 0, 5);
    walls.update(1, 75);
    EXPECT_EQ(walls.moving.size(), 1u);
    for (int i = 0; i < 10 && !walls.moving.empty(); ++i) walls.update(1, 75);
    ASSERT_EQ(walls.stopped.size(), 1u);
    EXPECT_EQ(walls.size(), 1);
    int seen = 0;
    walls.iter([&](const g::walls::Wall&) { return ++seen, false; });
    // A stopped wall is visited only while need_to_check_stopped is set, whereas size() counts it
    // either way.
    EXPECT_EQ(seen, walls.need_to_check_stopped ? 1 : 0);

}

// One update of walls placed by hand, against the rules one corner at a time: a corner at the
// centre (its 32-bit absolute values under 0.65 of the radius, values beyond the 32-bit range
// counting as -2147483648) keeps its place, every other corner moves towards the centre, and a
// wall leaves with four corners at the centre (a crossing counting only at constant speed) or four
// far out (then counted as imaginary).
TEST_F(Game192Walls, EveryCornerFollowsTheRulesOfItsOwn) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::array<double, 8> v;
        double speed, accel;
    };
    // With radius 75 the centre limit is 48.75. In the crossing cases three corners already lie
    // inside it and only (60, -70), about 92.2 from the centre, moves. At speed 40 it travels 100
    // and changes sign, which makes four and removes the wall; with acceleration it crosses too,
    // but the wall stays.
    const Case cases[] = {
        {"ordinary", {1640, 20, 1600, 900, 800, 1380, 1200, -300}, 5, 0},
        {"near the centre", {10, 10, -20, 5, 0, 0, 60, -70}, 5, 0},
        {"crossing at constant speed", {10, 10, -20, 5, 0, 0, 60, -70}, 40, 0},
        {"crossing while accelerating", {10, 10, -20, 5, 0, 0, 60, -70}, 40, 0.5},
        {"beyond 32 bits", {3e9, 3e9, -3e9, 10, 100, 3e9, 1e300, -1e300}, 5, 0},
        {"far out", {2000, 2000, -2000, 2000, 2000, -2000, -1700, -1800}, 5, 0},
        {"NaN corner", {nan, 5, 100, 100, -300, 20, 7, 8}, 5, 0},
        {"all at the centre", {1, 2, -3, 4, 5, -6, 0, 0}, 5, 0},
    };
    const double ft = 0.5, radius = 75, q = radius * 0.65;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The imaginary count must start from zero for each case, as the far out case leaves it at
        // 1.
        walls.clear();
        g::walls::Wall w;
        w.vertices = c.v;
        w.speed = c.speed;
        w.accel = c.accel;
        // High enough that the accelerated speed of 40.25 is not capped, as the expected value
        // below applies no limit.
        w.max_speed = 100;
        walls.moving.push_back(w);
        // Acceleration is applied before the move, so this update already uses the new speed: 40 +
        // 0.5 * 0.5 = 40.25.
        const double speed = c.accel != 0 ? c.speed + c.accel * ft : c.speed;
        const double d = speed * 5 * ft;
        std::array<double, 8> want = c.v;
        int at_centre = 0, out = 0;
        for (int k = 0; k < 4; ++k) {
            const double x = c.v[2 * k], y = c.v[2 * k + 1];
            const double ax = qv::compat::numeric::int_abs(x), ay = qv::compat::numeric::int_abs(y);
            if (ax < q && ay < q) {
                ++at_centre;
                continue;
            }
            const double m = std::sqrt(x * x + y * y);
            want[2 * k] = x - x / m * d;
            want[2 * k + 1] = y - y / m * d;
            if (((want[2 * k] > 0) != (x > 0) || (want[2 * k + 1] > 0) != (y > 0)) && c.accel == 0) ++at_centre;
            // Tested on the position before the move, and both coordinates must be beyond 1600.
            if (ax > 1600 && ay > 1600) ++out;
        }
        walls.update(ft, radius);
        if (at_centre == 4 || out == 4) {
            EXPECT_TRUE(walls.moving.empty());
            EXPECT_EQ(walls.imaginary_walls, out == 4 ? 1 : 0);
            continue;
        }
        ASSERT_EQ(walls.moving.size(), 1u);
        for (int k = 0; k < 8; ++k) {
            // Comparing bits lets an unchanged NaN match itself and tells 0 from -0, neither of
            // which == would do.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(walls.moving[0].vertices[k]), std::bit_cast<std::uint64_t>(want[k]))
                << "value " << k << ": " << walls.moving[0].vertices[k] << " against " << want[k];
        }
    }
}

// The quick answers for points beside a wall agree with the crossing count everywhere: corners
// from the spawn rule and moved ones, points on and next to corners and edges, NaN and huge values.
TEST(Game192Player, InsideAgreesWithTheCrossingCount) {
    // Counts the edges crossed by a ray from the point towards larger x; an odd number means
    // inside. For (0, 0) in the first quad only the edge at x = 10 counts, so the point is inside.
    // A horizontal edge fails the first test, so the division never sees equal y values.
    auto crossings = [](const std::array<double, 8>& v, double x, double y) {
        bool in = false;
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            const double x0 = v[2 * i], y0 = v[2 * i + 1], x1 = v[2 * j], y1 = v[2 * j + 1];
            if ((y0 > y) != (y1 > y) && x < (x1 - x0) * (y - y0) / (y1 - y0) + x0) in = !in;
        }
        return in;
    };
    const double nan = std::nan("");
    // Hand-picked extremes: a quad shrunk to one point, subnormal sizes, widths that overflow to
    // infinity (-1e308 - 1e308) and a NaN corner.
    std::vector<std::array<double, 8>> quads = {
        {10, -5, 10, 5, -10, 5, -10, -5},
        {1640, 20, 1600, 900, 800, 1380, 1200, -300},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1e-310, -1e-310, 2e-310, 1e-310, -1e-310, 3e-310, 0, 0},
        {3e300, 1, -3e300, 2, 1e308, -1, -1e308, -2},
        {nan, 1, 5, -4, -3, 2, 7, 7},
        {60, -70, 0.1, 0.3, -20, 5, 60.000000000001, 70},
    };
    // A fixed seed gives the same quads and points in each run, so a failure can be repeated. The
    // shift keeps 53 bits and the divisor is 2^53, which gives values from 0 up to but not
    // including 1.
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 200; ++i) {
        std::array<double, 8> v;
        // Odd rounds give corners within 100 of the centre, even rounds within 1700.
        for (double& c : v) c = (next() - 0.5) * (i % 2 ? 200 : 3400);
        quads.push_back(v);
    }
    for (const auto& v : quads) {
        std::vector<std::pair<double, double>> points = {{0, 0}, {nan, 0}, {0, nan}, {1e308, 0}, {-1e308, 0}};
        for (int k = 0; k < 4; ++k) {
            const double x = v[2 * k], y = v[2 * k + 1];
            const double nx = v[(2 * k + 2) % 8], ny = v[(2 * k + 3) % 8];
            for (double t : {0.0, 0.5, 1.0}) {
                const double px = x + (nx - x) * t, py = y + (ny - y) * t;
                for (double dx : {-1e-9, 0.0, 1e-9}) {
                    points.emplace_back(px + dx, py);
                    // At huge coordinates adding 1e-9 changes nothing, so nextafter supplies the
                    // closest distinct neighbours on both sides.
                    points.emplace_back(std::nextafter(px, -1e308), py);
                    points.emplace_back(std::nextafter(px, 1e308), py);
                }
            }
        }
        for (int k = 0; k < 40; ++k) points.emplace_back((next() - 0.5) * 3400, (next() - 0.5) * 3400);
        for (const auto& [x, y] : points) {
            ASSERT_EQ(g::player::inside(v, x, y), crossings(v, x, y))
                << "point " << x << ", " << y << " and corners " << v[0] << " " << v[1] << " " << v[2] << " " << v[3]
                << " " << v[4] << " " << v[5] << " " << v[6] << " " << v[7];
        }
    }
}

TEST(Game192Player, MovesBlocksAndDies) {
    g::player::Player p;
    p.reset({});
    g::walls::Walls none;
    p.update(0.25, 75, 1, false, none);
    // 0.25 frames at 9.45 degrees per frame; with the fourth argument true the rate drops to
    // 4.625, which adds 1.15625.
    EXPECT_DOUBLE_EQ(p.angle, 2.3625);
    p.update(0.25, 75, 1, true, none);
    EXPECT_DOUBLE_EQ(p.angle, 2.3625 + 1.15625);

    g::level::Level level;
    level.set(json(R"({"sides": 4, "speed_multiplier": 1})"));
    g::walls::Walls walls;
    walls.set_level_data(&level, 1);
    walls.wall(0, 4000);  // covers the player at angle 0
    // Scales the distances from 1600 and 5600 to 16 and 56, so the wall spans the player's radius
    // of 20.
    for (auto& v : walls.moving[0].vertices) v *= 0.01;  // brought near the centre
    g::player::Player still;
    still.reset({});
    still.update(0.25, 20, 0, false, walls);
    EXPECT_TRUE(still.update(0.25, 20, 0, false, walls));
    EXPECT_TRUE(still.dead);
}

// Channels wrap modulo 256: 300 becomes 44, -1 becomes 255 and 256 becomes 0. Five panels share
// three colours, so panel 3 is back at colour 0 and panel 4 takes colour 1 with its red divided by
// 1.4 and its alpha left alone.
TEST(Game192Style, ColourValuesWrapAndPanelsCycle) {
    g::style::Style s;
    s.select(json(R"({"colors": [{"value": [300, -1, 256, 255]}, {"value": [1, 2, 3, 255]}, {"value": [7, 8, 9, 255]}]})"));
    s.compute_colors();
    EXPECT_EQ(s.get_color(0), (g::style::Color{44, 255, 0, 255}));
    std::vector<g::style::Panel> panels;
    s.background(5, false, panels);
    ASSERT_EQ(panels.size(), 5u);
    EXPECT_EQ(panels[3].color, s.get_color(0));
    EXPECT_EQ(panels[4].color[0], 1 / 1.4);
    EXPECT_EQ(panels[4].color[3], 255);
    EXPECT_EQ(s.get_second_color(), (g::style::Color{1, 2, 3, 255}));
}

TEST(Game192Style, HueWrapsOrTurnsAndDynamicColoursDefaultToBlack) {
    g::style::Style s;
    s.select(json(R"({"hue_min": 0, "hue_max": 360, "hue_increment": 1, "colors": [{"dynamic": true, "value": [0, 0, 0, 0]}]})"));
    s.compute_colors();
    EXPECT_EQ(s.get_color(0), (g::style::Color{0, 0, 0, 255}));
    // Update 360 reaches hue_max and update 361 wraps to 0. With hue_ping_pong the same 361
    // updates end at 360, and the next one steps back to 359.
    for (int i = 0; i < 361; ++i) s.update(1);
    EXPECT_EQ(s.current_hue, 0);
    g::style::Style p;
    p.select(json(R"({"hue_min": 0, "hue_max": 360, "hue_increment": 1, "hue_ping_pong": true})"));
    for (int i = 0; i < 361; ++i) p.update(1);
    EXPECT_EQ(p.current_hue, 360);
    p.update(1);
    EXPECT_EQ(p.current_hue, 359);
}

TEST(Game192Style, TwoColoursSwapWithTheSwapTime) {
    g::style::Style s;
    s.select(json(R"({"max_swap_time": 100, "colors": [{"value": [1, 0, 0, 255]}, {"value": [2, 0, 0, 255]}]})"));
    // The swap comes at half of max_swap_time: 49 updates leave the start index at 0 and the 50th
    // moves it to 1. Colour 0 is then the second entry, and the second colour wraps round to the
    // first.
    for (int i = 0; i < 49; ++i) s.update(1);
    s.compute_colors();
    EXPECT_EQ(s.color_start_index, 0);
    s.update(1);
    s.compute_colors();
    EXPECT_EQ(s.color_start_index, 1);
    EXPECT_EQ(s.get_color(0)[0], 2);
    EXPECT_EQ(s.get_second_color()[0], 1);
}

}  // namespace
}  // namespace qv::test
