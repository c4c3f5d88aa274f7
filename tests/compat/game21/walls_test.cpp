// 2.1 standard walls: creation, movement, removal, collision passes and drawing.
#include "compat/game21/walls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "compat/numeric.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/hue.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/style.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using qv::compat::numeric::float_round;
using qv::platform::Value;

namespace {

class Game21Walls : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::level_status::level_status ls;
    g::walls::Walls walls;

    const g::walls::Wall& add(double side, Value speed_mult = {}, Value accel = {}, Value min = {}, Value max = {},
                              Value ping_pong = {}, Value curving = {}, Value sdwt = {}) {
        walls.wall(ls, 1, 1, 0.0, side, 40.0, speed_mult, accel, min, max, ping_pong, curving, sdwt);
        return walls.iter().back();
    }
};

bool is_single(double x) { return float_round(x) == x; }

}  // namespace

TEST_F(Game21Walls, SideIsTruncatedTowardsZeroAndVerticesAreSinglePrecision) {
    const auto w7 = add(7);
    EXPECT_EQ(add(7.9).vertices, w7.vertices);  // past one turn on six sides, simply wraps
    const auto w0 = add(0);
    EXPECT_EQ(add(-0.5).vertices, w0.vertices);
    EXPECT_NE(add(-1).vertices, w0.vertices);  // negative sides stay negative
    const auto wm1 = add(-1), w5 = add(5);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(wm1.vertices[k], w5.vertices[k], 1e-3);
    // Side 0 on six sides: near edge at +-30 degrees at the spawn distance, far edge 40 further.
    for (double v : w0.vertices) EXPECT_TRUE(is_single(v));
    EXPECT_NEAR(w0.vertices[0], 1600 * std::cos(std::numbers::pi / 6), 1e-3);
    EXPECT_NEAR(w0.vertices[1], -800, 1e-3);
    EXPECT_NEAR(w0.vertices[3], 800, 1e-3);
    EXPECT_NEAR(w0.vertices[5], 820, 1e-3);
    EXPECT_NEAR(w0.vertices[7], -820, 1e-3);
}

TEST_F(Game21Walls, ShapeFollowsTheLevelStatusAtCreation) {
    ls.sides = 4;
    ls.wall_spawn_distance = 100;
    ls.wall_skew_left = 10;
    ls.wall_angle_right = std::numbers::pi / 4;
    const auto w = add(0);
    const double r2 = std::sqrt(2) / 2;
    EXPECT_NEAR(w.vertices[0], 100 * r2, 1e-4);
    EXPECT_NEAR(w.vertices[1], -100 * r2, 1e-4);
    EXPECT_NEAR(w.vertices[4], 150 * r2, 1e-4);   // vertex 2: distance 100 + 40 + 10
    EXPECT_NEAR(w.vertices[5], 150 * r2, 1e-4);
    EXPECT_NEAR(w.vertices[6], 140, 1e-4);        // vertex 3 turned by 45 degrees onto the x axis
    EXPECT_NEAR(w.vertices[7], 0, 1e-4);
}

TEST_F(Game21Walls, ArgumentsThatAreNoNumbersCreateNoWall) {
    const Value bad[] = {Value("seven"), Value(true), Value::table()};
    for (const auto& v : bad) {
        EXPECT_THROW(walls.wall(ls, 1, 1, 0.0, v, 40.0), std::runtime_error);
        EXPECT_THROW(walls.wall(ls, 1, 1, 0.0, 0.0, v), std::runtime_error);
        EXPECT_THROW(walls.wall(ls, 1, 1, 0.0, 0.0, 40.0, v), std::runtime_error);
        EXPECT_THROW(walls.wall(ls, 1, 1, 0.0, 0.0, 40.0, {}, v), std::runtime_error);
    }
    EXPECT_THROW(walls.wall(ls, 1, 1, 0.0, Value(), 40.0), std::runtime_error);  // a side is required
    EXPECT_TRUE(walls.empty());
    try {
        walls.wall(ls, 1, 1, 0.0, Value("x"), 40.0);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "wall side must be a number, got string");
    }
    // A numeric text counts as its number.
    walls.wall(ls, 1, 1, 0.0, Value(" 2 "), Value("40"));
    EXPECT_EQ(walls.iter().back().vertices, add(2).vertices);
}

TEST_F(Game21Walls, SpeedsScaleWithDifficultyUnlessSpeedDataOrCurving) {
    walls.wall(ls, 2, 4, 0.0, 0.0, 40.0, 3.0, 1.0, 5.0, 7.0);
    const auto a = walls.iter().back();
    EXPECT_EQ(a.speed, 6);
    EXPECT_EQ(a.min_speed, 10);
    EXPECT_EQ(a.max_speed, 14);
    EXPECT_DOUBLE_EQ(a.accel, 1 / std::pow(4, 0.65));
    EXPECT_EQ(a.old_speed, 2);
    EXPECT_EQ(a.ping_pong, 1);
    walls.wall(ls, 2, 4, 0.0, 0.0, 40.0, 3.0, 1.0, 5.0, 7.0, 0.0, false, true);
    const auto b = walls.iter().back();
    EXPECT_EQ(b.speed, 6);
    EXPECT_EQ(b.min_speed, 5);
    EXPECT_EQ(b.accel, 1);
    EXPECT_EQ(b.ping_pong, -1);  // 0 counts as on
    walls.wall(ls, 2, 4, 0.0, 0.0, 40.0, 3.0, 1.0, 5.0, 7.0, false, true);
    const auto c = walls.iter().back();
    EXPECT_TRUE(c.curving);
    EXPECT_EQ(c.speed, 3);
    EXPECT_EQ(c.max_speed, 7);
    EXPECT_EQ(c.accel, 1);
    EXPECT_EQ(c.ping_pong, 1);
}

TEST_F(Game21Walls, MovesAlongEachVertexRayRoundedToSinglePrecision) {
    add(0, 1.5);
    auto before = walls.iter()[0].vertices;
    walls.update(ls, 0.25, 75);
    const double step = float_round((1.5 * 5) * 0.25);
    const auto& after = walls.iter()[0].vertices;
    for (int k = 0; k < 4; ++k) {
        const double x = before[2 * k], y = before[2 * k + 1];
        const double m = std::sqrt(x * x + y * y);
        EXPECT_EQ(after[2 * k], float_round(x - ((x / m) * step)));
        EXPECT_EQ(after[2 * k + 1], float_round(y - ((y / m) * step)));
        EXPECT_NEAR(std::hypot(after[2 * k], after[2 * k + 1]), m - step, 1e-3);
    }
}

// Every vertex moves by the same formula whatever its neighbours are: some on the centre, some
// whose result leaves the float range, NaN, the exact centre.
TEST_F(Game21Walls, EveryVertexMovesByTheScalarRuleInEveryMixOfCases) {
    const double big = 1e39, nan = std::nan("");
    const std::array<double, 8> cases[] = {
        {700, 10, 650, 300, 720, 340, 760, 20},   // all four move
        {5, -5, 650, 300, 3, 2, 760, 20},         // two on the centre, interleaved
        {700, 10, 5, 5, 720, 340, 1, 1},          // the other two
        {big, 1, 650, 300, 720, 340, 760, 20},    // a result beyond the float range
        {nan, 10, 650, 300, 720, nan, 760, 20},   // NaN coordinates
        {0, 0, 650, 300, 720, 340, 760, 20},      // the exact centre, off the centre area
    };
    for (double radius : {75.0, 0.0}) {
        for (const auto& v : cases) {
            walls.clear();
            add(0, 1.5);
            walls.list()[0].vertices = v;
            walls.update(ls, 0.25, radius);
            ASSERT_EQ(walls.iter().size(), 1u);
            const double step = float_round((1.5 * 5) * 0.25), half = 0.5 * radius;
            for (int k = 0; k < 4; ++k) {
                double x = v[2 * k], y = v[2 * k + 1];
                if (!(std::abs(x) < half && std::abs(y) < half)) {
                    const double m = std::sqrt(x * x + y * y);
                    const double nx = float_round(x - ((x / m) * step)), ny = float_round(y - ((y / m) * step));
                    x = nx;
                    y = ny;
                }
                const auto& got = walls.iter()[0].vertices;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[2 * k]), std::bit_cast<std::uint64_t>(x)) << k << " " << v[0];
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[2 * k + 1]), std::bit_cast<std::uint64_t>(y)) << k << " " << v[0];
            }
        }
    }
}

TEST_F(Game21Walls, AccelerationBouncesOnlyWithPingPong) {
    // Straight walls, difficulty 1: speed starts at 1, accel 2 per frame, bounds 0.5..1.6.
    add(0, 1.0, 2.0, 0.5, 1.6);          // stays at the bound it reached
    add(1, 1.0, 2.0, 0.5, 1.6, 0.0);     // bounces
    add(2, 1.0, 0.0, 5.0, 6.0);          // accel 0: bounds never apply
    add(3, 1.0, -1.0, 0.0, 0.0);         // stops at 0 in the first update
    const auto& w = walls.iter();
    double speeds[4][4];
    for (int t = 0; t < 4; ++t) {
        walls.update(ls, 0.25, 75);
        for (int k = 0; k < 4; ++k) speeds[t][k] = w[k].speed;
    }
    // Ticks: 1.5, 1.6 (capped: 2.0), then held / bounced down by 0.5 per tick.
    EXPECT_EQ(speeds[0][0], 1.5);
    EXPECT_EQ(speeds[1][0], 1.6);
    EXPECT_EQ(speeds[3][0], 1.6);
    EXPECT_EQ(w[0].accel, 2);
    EXPECT_EQ(speeds[1][1], 1.6);
    EXPECT_DOUBLE_EQ(speeds[2][1], 1.1);
    EXPECT_DOUBLE_EQ(speeds[3][1], 0.6);
    EXPECT_EQ(w[1].accel, -2);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(speeds[t][2], 1);
    EXPECT_EQ(speeds[0][3], 0);
    const auto frozen = w[3].vertices;
    for (int t = 0; t < 50; ++t) walls.update(ls, 0.25, 75);
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(w[3].vertices, frozen);
}

TEST_F(Game21Walls, InnerVerticesStopAtTheCentreAndTheWallLeavesWhenAllDo) {
    ls.wall_spawn_distance = 100;
    add(0, 10.0);  // 12.5 a tick
    bool inner_stopped = false;
    int ticks = 0;
    while (!walls.empty() && ticks < 100) {
        const auto before = walls.iter()[0].vertices;
        walls.update(ls, 0.25, 75);
        ++ticks;
        if (walls.empty()) break;
        const auto& after = walls.iter()[0].vertices;
        const bool inner_still = before[0] == after[0] && before[1] == after[1];
        const bool outer_moving = before[4] != after[4];
        if (inner_still && outer_moving) inner_stopped = true;
    }
    EXPECT_TRUE(inner_stopped);
    EXPECT_TRUE(walls.empty());
    EXPECT_LT(ticks, 100);
}

TEST_F(Game21Walls, OutwardWallsLeaveBeyondTheSpawnBoundsAndOthersKeepTheirOrder) {
    ls.wall_spawn_distance = 100;
    add(0, 0.0);
    add(1, -8.0);  // 10 outwards a tick
    add(2, 0.0);
    walls.list()[0].hue_modifier = 1;
    walls.list()[2].hue_modifier = 3;
    int ticks = 0;
    while (walls.iter().size() == 3 && ticks < 100) {
        walls.update(ls, 0.25, 75);
        ++ticks;
    }
    // Out of bounds is tested before moving: all four beyond 110 in x or y.
    ASSERT_EQ(walls.iter().size(), 2u);
    EXPECT_EQ(walls.iter()[0].hue_modifier, 1);
    EXPECT_EQ(walls.iter()[1].hue_modifier, 3);
    EXPECT_GT(ticks, 1);
}

TEST_F(Game21Walls, CurvingWallsTurnByTheirSpeedAndCloseInAtTheirCreationSpeed) {
    walls.wall(ls, 1, 1, 0.0, 0.0, 40.0, 6.0, {}, {}, {}, {}, true);   // turning 6 / 60 a frame
    walls.wall(ls, 1, 1, 0.0, 0.0, 40.0, 0.0, {}, {}, {}, {}, true);   // no turning
    add(0, 1.0);                                                     // straight twin
    walls.update(ls, 0.25, 75);
    const auto& w = walls.iter();
    EXPECT_EQ(w[1].vertices, w[2].vertices);
    const double turned = std::atan2(w[0].vertices[1], w[0].vertices[0]) - std::atan2(w[2].vertices[1], w[2].vertices[0]);
    EXPECT_NEAR(turned, 6.0 / 60 * 0.25, 1e-9);
    EXPECT_NEAR(std::hypot(w[0].vertices[0], w[0].vertices[1]), std::hypot(w[2].vertices[0], w[2].vertices[1]), 1e-9);
}

TEST_F(Game21Walls, DrawsOneQuadPerWallInWallOrHueColour) {
    g::style::Style style;
    style.select(nullptr, true);
    style.compute_colors();
    add(0);
    walls.wall(ls, 1, 1, 90.0, 1.0, 40.0);
    g::dynamic_quads::Quads quads;
    walls.draw(style, quads, true);
    ASSERT_EQ(quads.used(), 2u);
    const auto wall = style.get_wall_color();
    const auto& v = quads.vertices();
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(v[c].r, 1);
        EXPECT_FLOAT_EQ(v[c].a, static_cast<float>(wall[3] / 255));
        EXPECT_FLOAT_EQ(v[c].x, static_cast<float>(walls.iter()[0].vertices[2 * c]));
    }
    const auto shifted = g::hue::transform(90, 255, 255, 255);
    EXPECT_FLOAT_EQ(v[4].g, static_cast<float>(shifted[1] / 255));
    EXPECT_FLOAT_EQ(v[4].a, 1);
}

// ---- collision: fixtures of walls around a player at radius 75 ----

namespace {

constexpr double ft = 0.25;
constexpr double radius = 75;

g::walls::Wall box(double a0, double a1, double r0, double r1) {
    g::walls::Wall w;
    const double pts[4][2] = {{a0, r0}, {a1, r0}, {a1, r1}, {a0, r1}};
    for (int k = 0; k < 4; ++k) {
        w.vertices[2 * k] = float_round(std::cos(pts[k][0]) * pts[k][1]);
        w.vertices[2 * k + 1] = float_round(std::sin(pts[k][0]) * pts[k][1]);
    }
    return w;
}

class Game21WallCollision : public Game21Walls {
protected:
    g::player::Player player;
    bool died = false;
    // The living tick's order: tick start, input, position, walls, collision, kill.
    bool tick(double move, bool swapped = false) {
        player.update(false, false, ft);
        player.update_input_movement(move, 1, false, ft);
        player.set_just_swapped(swapped);
        player.update_position(radius);
        walls.update(ls, ft, radius);
        died = walls.handle_collision(move, ft, player, radius);
        if (died) player.kill(true);
        return died;
    }
    double angle() const { return player.get_player_angle(); }
};

}  // namespace

TEST_F(Game21WallCollision, MovingIntoASideIsHeldHalfAUnitBeyondItsCrossing) {
    walls.list().push_back(box(0.05, 0.5, 60, 100));
    const double r = std::sqrt(radius * radius + 8);
    const auto& v = walls.iter()[0].vertices;
    const double edge = std::atan2(v[1], v[0]);  // the side through vertices 0 and 3
    EXPECT_FALSE(tick(1));  // 0.0412 rad: not there yet
    for (int t = 2; t <= 6; ++t) {
        const double before = angle();
        const double step = 9.45 * ft * qv::compat::game21::player::deg_to_rad;
        ASSERT_FALSE(tick(1)) << "tick " << t;
        // Escape point on the side's line at the collision radius, then half a unit back
        // along the way from the pushed-into position.
        const double ex = r * std::cos(edge), ey = r * std::sin(edge);
        const double px = radius * std::cos(before + step), py = radius * std::sin(before + step);
        const double dx = ex - px, dy = ey - py, m = std::hypot(dx, dy);
        const double expected = std::atan2(ey + dy / m * 0.5, ex + dx / m * 0.5);
        EXPECT_NEAR(angle(), expected, 1e-6) << "tick " << t;
        EXPECT_LT(angle(), edge);
        EXPECT_NEAR(std::hypot(player.get_position().x, player.get_position().y), radius, 1e-9);
    }
}

TEST_F(Game21WallCollision, NoCrossingWithinTheAllowanceKillsAndPullsBack) {
    // A box whose near edge passes between the last and the new position; its sides are far.
    g::walls::Wall w;
    w.vertices = {60, 1.5, 90, 1.5, 90, 30, 60, 30};
    walls.list().push_back(w);
    EXPECT_TRUE(tick(1));
    EXPECT_TRUE(player.is_dead());
    const double a = 9.45 * ft * qv::compat::game21::player::deg_to_rad;
    // The move was shorter than 24, so the dead triangle sits its size back from the last position.
    EXPECT_NEAR(player.get_position().x, 75 - std::cos(a) * 7.3, 1e-12);
    EXPECT_NEAR(player.get_position().y, -std::sin(a) * 7.3, 1e-12);
    EXPECT_FALSE(player.wall_push(1, radius, w, 5633, ft));  // the dead are not pushed
}

TEST_F(Game21WallCollision, StandingStillInAStraightWallDiesWhenItArrives) {
    add(0, 1.0);  // six sides: the near edge closes in along x by 1.25 cos 30 a tick
    int death_tick = 0;
    for (int t = 1; t <= 1300 && !death_tick; ++t) {
        if (tick(0)) death_tick = t;
    }
    // (1600 - 1.25 n) cos 30 <= 75  =>  n >= 1210.7
    EXPECT_EQ(death_tick, 1211);
    EXPECT_NEAR(player.get_position().x, 75 - 7.3, 1e-12);  // pulled back: it did not move
}

TEST_F(Game21WallCollision, SwappingIntoAWallDiesWithoutAPush) {
    walls.list().push_back(box(-0.2, 0.2, 60, 100));
    EXPECT_TRUE(tick(0, true));
    EXPECT_EQ(player.get_position().x, 75);  // no pull-back right after a swap
    EXPECT_EQ(player.get_position().y, 0);
}

TEST_F(Game21WallCollision, ACurvingWallCarriesAStandingPlayer) {
    // Turning 6 / 60 a frame: 0.025 rad a tick, leading side just short of the player.
    walls.list().push_back(box(-0.5, -0.01, 60, 100));
    auto& w = walls.list()[0];
    w.curving = true;
    w.speed = 6;
    w.old_speed = 0;  // no radial movement
    const double d = 6.0 / 60 * ft;
    // Once the side passes the player, it is turned with the wall and moved one unit on along its
    // way, so it runs ahead of the side until the side catches up again.
    const double carried = d + std::atan2(std::cos(d / 2), radius + std::sin(d / 2));
    double side = -0.01, expected = 0;
    int carried_ticks = 0;
    for (int t = 1; t <= 12; ++t) {
        side += d;
        if (expected < side) {
            expected += carried;
            ++carried_ticks;
        }
        ASSERT_FALSE(tick(0)) << "tick " << t;
        EXPECT_NEAR(angle(), expected, 1e-9) << "tick " << t;
    }
    EXPECT_GT(carried_ticks, 4);
    EXPECT_LT(carried_ticks, 12);
}

TEST_F(Game21WallCollision, AWallEarlierInTheListIsCaughtByTheFinalCheck) {
    // Pushed out of the second wall straight into the first: the final check finds it.
    walls.list().push_back(box(0.042, 0.047, 60, 100));
    walls.list().push_back(box(0.05, 0.5, 60, 100));
    EXPECT_FALSE(tick(1));  // 0.041: in neither
    EXPECT_TRUE(tick(1));   // 0.082: pushed out of the second to about 0.043, inside the first
}
