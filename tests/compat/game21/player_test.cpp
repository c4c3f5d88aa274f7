// The 2.1 player: timers, turning, positions, intersections, escape search, kill, colours, drawing.
#include "compat/game21/player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "compat/game21/custom_walls.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/hue.hpp"
#include "compat/game21/style.hpp"
#include "compat/game21/walls.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using g::player::Color;
using g::player::deg_to_rad;
using g::player::Point;

namespace {

constexpr double ft = 0.25;

class Game21Player : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::player::Player player;
};

}  // namespace

TEST_F(Game21Player, DeathEffectHueCyclesAndTheEffectEndsAfter100Frames) {
    player.kill(false);
    std::vector<double> hues;
    for (int t = 0; t < 82; ++t) {
        hues.push_back(player.hue());
        player.update(false, false, ft);
    }
    for (int t = 0; t <= 80; ++t) EXPECT_EQ(hues[t], 4.5 * t) << t;  // 360 itself stays one tick
    EXPECT_EQ(hues[81], 0);
    // Non-fatal: the effect stops in the tick its total reaches 100 frames, 400 ticks after the
    // first kill; a later kill restarts only its current count.
    player.kill(false);
    int ran = 82;
    while (player.dead_effect_timer().running && ran < 1000) {
        player.update(false, false, ft);
        ++ran;
    }
    EXPECT_EQ(ran, 400);
    EXPECT_EQ(player.dead_effect_timer().total, 0);
    EXPECT_FALSE(player.is_dead());
}

TEST_F(Game21Player, AfterAFatalKillOnlyFocusAndTheEffectAdvance) {
    player.update_input_movement(1, 1, false, ft);
    player.kill(true);
    EXPECT_TRUE(player.is_dead());
    EXPECT_TRUE(player.has_changed_angle());  // the start angle is no longer updated
    for (int t = 0; t < 500; ++t) player.update(true, true, ft);
    EXPECT_TRUE(player.has_changed_angle());
    EXPECT_TRUE(player.dead_effect_timer().running);
    EXPECT_EQ(player.triangle_width(), 0);
    EXPECT_FALSE(player.is_ready_to_swap());  // the cooldown stopped counting
}

TEST_F(Game21Player, FirstSwapIsReady144TicksAfterSwapIsEnabled) {
    for (int t = 0; t < 300; ++t) player.update(false, false, ft);  // disabled: no countdown
    EXPECT_FALSE(player.is_ready_to_swap());
    int ticks = 0;
    while (!player.is_ready_to_swap() && ticks < 1000) {
        player.update(false, true, ft);
        ++ticks;
    }
    EXPECT_EQ(ticks, 144);
    // A swap turns by pi and a new cooldown starts with the given length.
    player.player_swap();
    EXPECT_DOUBLE_EQ(player.get_player_angle(), std::numbers::pi);
    player.reset_swap(8);
    ticks = 0;
    while (!player.is_ready_to_swap() && ticks < 1000) {
        player.update(false, true, ft);
        ++ticks;
    }
    EXPECT_EQ(ticks, 32);
}

TEST_F(Game21Player, FocusNarrowsTheTriangleOver40Ticks) {
    EXPECT_EQ(player.triangle_width(), 3);
    player.update(false, false, ft);
    EXPECT_EQ(player.triangle_width(), 4.5);
    for (int t = 0; t < 39; ++t) player.update(true, false, ft);
    EXPECT_GT(player.triangle_width(), 0);
    player.update(true, false, ft);
    EXPECT_NEAR(player.triangle_width(), 0, 1e-12);
    player.update(false, false, ft);
    EXPECT_GT(player.triangle_width(), 0);
}

TEST_F(Game21Player, TurningTiltAndTheEscapeAllowance) {
    player.update(false, false, ft);
    player.update_input_movement(-1, 2, true, ft);  // focused, doubled
    const double step = (2 * 4.625) * ft;
    EXPECT_EQ(player.current_speed(), step);
    EXPECT_EQ(player.get_player_angle(), (step * -1) * deg_to_rad);
    EXPECT_EQ(player.tilt(), -0.05);
    player.update_input_movement(0, 1, false, ft);
    EXPECT_DOUBLE_EQ(player.tilt(), -0.025);
    player.update_position(75);
    // The allowance: the squared chord of one full step from the start angle, always forwards, + 32.
    const double chord = 2 * 75 * std::sin(9.45 * ft * deg_to_rad / 2);
    EXPECT_NEAR(player.max_safe_distance(), chord * chord + 32, 1e-9);
    EXPECT_EQ(player.last_position().x, 75);
    EXPECT_NEAR(player.get_position().y, 75 * std::sin(player.get_player_angle()), 1e-12);
}

TEST_F(Game21Player, LineCircleIntersections) {
    // A horizontal line through y = 3 and a circle of radius 5: x = 4, then -4.
    auto two = g::player::get_line_circle_intersection({0, 3}, {1, 3}, 25);
    ASSERT_EQ(two.count, 2);
    EXPECT_DOUBLE_EQ(two.points[0].x, 4);
    EXPECT_DOUBLE_EQ(two.points[1].x, -4);
    EXPECT_EQ(g::player::get_line_circle_intersection({0, 5}, {1, 5}, 25).count, 1);  // tangent
    EXPECT_EQ(g::player::get_line_circle_intersection({0, 6}, {1, 6}, 25).count, 0);
    // Unbounded: a segment far from the circle still meets it on its line.
    EXPECT_EQ(g::player::get_line_circle_intersection({100, 3}, {101, 3}, 25).count, 2);
    EXPECT_DOUBLE_EQ(g::player::get_closest_line_circle_intersection({0, 3}, {1, 3}, 25, {-3, 3})->x, -4);
    EXPECT_DOUBLE_EQ(g::player::get_closest_line_circle_intersection({0, 3}, {1, 3}, 25, {0, 3})->x, 4);  // tie
    EXPECT_FALSE(g::player::get_closest_line_circle_intersection({0, 6}, {1, 6}, 25, {0, 0}).has_value());
}

TEST_F(Game21Player, EscapeSearchEdgesByKindAndKillingSide) {
    player.update(false, false, ft);
    player.update_position(75);
    // A square around (75, 0) with its sides on x = 70, x = 80, y = -5, y = 5.
    const std::array<double, 8> sq = {70, -5, 80, -5, 80, 5, 70, 5};
    g::walls::Wall w;
    w.vertices = sq;
    // Standard walls use only edges 0-3 (x = 70) and 2-1 (x = 80); x = 80 misses the circle.
    const double r2 = 75 * 75;
    auto e = player.check_wall_collision_escape(w, 75, 0.5, r2);
    EXPECT_FALSE(e.saved);  // x = 70 meets the circle at y = +-27.4: beyond the allowance
    g::custom_walls::CustomWall c;
    c.vertices = sq;
    c.killing_side = qv::platform::Value();
    // Nil counts as side 0 here: the edge from vertex 0 to 1 (y = -5) is skipped; y = 5 meets
    // the circle at x = 74.83, nearest to the test point.
    e = player.check_wall_collision_escape(c, 75, 0.5, r2);
    ASSERT_TRUE(e.saved);
    EXPECT_NEAR(e.y, 5, 1e-12);
    EXPECT_NEAR(e.x, std::sqrt(r2 - 25), 1e-12);
    c.killing_side = 2.0;  // skips the edge from vertex 2 to 3 instead: y = -5 is nearer to y = -0.5
    e = player.check_wall_collision_escape(c, 75, -0.5, r2);
    ASSERT_TRUE(e.saved);
    EXPECT_NEAR(e.y, -5, 1e-12);
    c.killing_side = 0.0;
    e = player.check_wall_collision_escape(c, 75, -0.5, r2);
    EXPECT_NEAR(e.y, 5, 1e-12);  // y = -5 is the killing side
}

TEST_F(Game21Player, AForcedAngleTakesTheMovingBranchAndPushesReDeriveTheAngle) {
    // A straight wall from angle 0.05 to 0.8, radius 60 to 100.
    g::walls::Wall w;
    w.speed = 1;
    const double pts[4][2] = {{0.05, 60}, {0.8, 60}, {0.8, 100}, {0.05, 100}};
    for (int k = 0; k < 4; ++k) {
        w.vertices[2 * k] = std::cos(pts[k][0]) * pts[k][1];
        w.vertices[2 * k + 1] = std::sin(pts[k][0]) * pts[k][1];
    }
    const double r2 = 75 * 75 + 8;
    player.update(false, false, ft);
    player.set_player_angle(7);  // a script turned it by more than a turn, into the wall
    player.update_position(75);
    EXPECT_TRUE(player.forced_move());
    // Without input but forced: the escape search runs from the tick's start (angle 0) and finds
    // the side at 0.05 within the allowance of 32; the player is set half a unit short of it.
    EXPECT_FALSE(player.wall_push(0, 75, w, r2, ft));
    EXPECT_GT(player.get_player_angle(), 0.04);
    EXPECT_LT(player.get_player_angle(), 0.05);

    // Standing in the wall unforced: no push, the angle is only re-derived from the position.
    player.update(false, false, ft);
    player.set_player_angle(7);
    player.update(false, false, ft);
    EXPECT_FALSE(player.forced_move());
    player.update_position(75);
    EXPECT_TRUE(player.wall_push(0, 75, w, r2, ft));
    EXPECT_NEAR(player.get_player_angle(), 7 - 2 * std::numbers::pi, 1e-12);
}

TEST_F(Game21Player, FatalKillPullsBackUnlessJustSwappedOrMovedFar) {
    struct Case {
        bool swapped;
        double angle;   // set before the position
        bool pulled;
    };
    const Case cases[] = {{false, 0.1, true}, {true, 0.1, false}, {false, 0.33, false}};
    for (const auto& k : cases) {
        g::player::Player p;
        p.update(false, false, ft);
        p.set_player_angle(k.angle);
        p.update_position(75);  // last position at angle 0; 0.33 rad is 24.6 away
        p.set_just_swapped(k.swapped);
        const Point before = p.get_position();
        p.kill(true);
        if (k.pulled) {
            EXPECT_NEAR(p.get_position().x, 75 - std::cos(k.angle) * 7.3, 1e-12);
            EXPECT_NEAR(p.get_position().y, -std::sin(k.angle) * 7.3, 1e-12);
        } else {
            EXPECT_EQ(p.get_position().x, before.x);
            EXPECT_EQ(p.get_position().y, before.y);
        }
    }
}

TEST_F(Game21Player, ColoursBlinkWhenReadyAndCycleWhileTheEffectRuns) {
    Color c{1, 2, 3, 4};
    player.get_color_adjusted_for_swap(c);
    EXPECT_EQ(c, (Color{1, 2, 3, 4}));  // cooling down, no effect: unchanged
    for (int t = 0; t < 144; ++t) player.update(false, true, ft);
    ASSERT_TRUE(player.is_ready_to_swap());
    player.get_color_adjusted_for_swap(c);
    Color expected{};
    g::hue::get_color(std::fmod(player.swap_blink_timer().current / 12, 0.2), expected);
    EXPECT_EQ(c, expected);
    player.kill(false);
    for (int t = 0; t < 10; ++t) player.update(false, true, ft);
    Color plain{9, 9, 9, 9};
    player.get_color(plain);
    g::hue::get_color(45.0 / 360, expected);
    EXPECT_EQ(plain, expected);
}

TEST_F(Game21Player, DrawsPivotCapsDeathEffectAndTriangle) {
    g::style::Style style;
    style.select(nullptr, true);
    style.compute_colors();
    g::dynamic_quads::Quads pivot;
    g::dynamic_tris::Tris tris, caps;
    player.update(false, false, ft);
    player.update_position(80);
    player.draw(style, 6, pivot, tris, caps, 1, false, true);
    EXPECT_EQ(pivot.used(), 6u);
    EXPECT_EQ(caps.used(), 6u);
    ASSERT_EQ(tris.used(), 1u);
    // First pivot quad: corners at -30 and 30 degrees, radius 60 and 65.
    const auto& q = pivot.vertices();
    EXPECT_FLOAT_EQ(q[0].x, static_cast<float>(60 * std::cos(-std::numbers::pi / 6)));
    EXPECT_FLOAT_EQ(q[0].y, -30);
    EXPECT_FLOAT_EQ(q[2].y, 32.5);
    EXPECT_FLOAT_EQ(q[0].r, 1);  // black and white: white with the main colour's alpha
    EXPECT_FLOAT_EQ(caps.vertices()[0].a, 0);
    // The triangle: tip at the size, back corners at +-100 degrees, size + width away.
    const auto& t = tris.vertices();
    EXPECT_FLOAT_EQ(t[0].x, 80 + 7.3f);
    EXPECT_FLOAT_EQ(t[1].x, static_cast<float>(80 + std::cos(-100 * deg_to_rad) * (7.3 + 4.5)));
    EXPECT_FLOAT_EQ(t[2].y, static_cast<float>(std::sin(100 * deg_to_rad) * (7.3 + 4.5)));
    // While the death effect runs, six more quads around the player.
    player.kill(false);
    player.update(false, false, ft);
    pivot.clear();
    tris.clear();
    caps.clear();
    player.draw(style, 6, pivot, tris, caps, 1, false, true);
    EXPECT_EQ(pivot.used(), 12u);
    Color hue_colour{};
    g::hue::get_color(4.5 / 360, hue_colour);
    EXPECT_FLOAT_EQ(tris.vertices()[0].g, static_cast<float>(hue_colour[1] / 255));
}
