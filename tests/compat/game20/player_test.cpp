/*
 * Drives the player directly, without a game or a script, and checks swapping, wall contact, the
 * death effect and the pivot's shape. Each update() call gets a frame time of 0.5, a direction,
 * key flags, the level status, a radius of 75, the walls and a speed factor, and returns whether
 * the player was hit. After reset({}) the player stands at angle 0, that is at (75, 0), and the
 * walls are placed around that point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compat/game20/player.hpp"

namespace qv::test {
namespace {

namespace p20 = qv::compat::game20::player;
namespace w20 = qv::compat::game20::walls;
using qv::compat::game20::level_status::level_status;
using qv::compat::game20::speed_data::speed_data;

// A still wall from `from` to `to` radians around the centre, between radii 60 and 90.
w20::wall block(double from, double to) {
    level_status ls;
    w20::wall w(ls, 0, 0, 0, speed_data(0));
    // The corners run round the outline: along the inner edge, then back along the outer one.
    // Another order would make the quad cross itself.
    w.vertices = {60 * std::cos(from), 60 * std::sin(from), 60 * std::cos(to), 60 * std::sin(to),
                  90 * std::cos(to), 90 * std::sin(to), 90 * std::cos(from), 90 * std::sin(from)};
    return w;
}

// 72 ticks of 0.5 make a cool-down of 36 frame units. The loop ends at the first swap, which turns
// the angle by pi and starts the timer anew.
TEST(Player20, SwapsAreReady72TicksAfterTheStartAndAfterEachSwap) {
    p20::Player p;
    p.reset({});
    level_status ls;
    ls.swap_enabled = true;
    w20::Walls none;
    int first = 0;
    for (int t = 1; t <= 200 && !first; ++t) {
        p.update(0.5, 0, false, true, ls, 75, none, 1);
        if (std::abs(p.angle - std::numbers::pi) < 1e-12) first = t;
    }
    EXPECT_EQ(first, 72) << "the timer stops in tick 72, and the swap of that tick goes";
    ls.swap_enabled = false;
    for (int t = 0; t < 200; ++t) p.update(0.5, 0, false, true, ls, 75, none, 1);
    EXPECT_TRUE(p.swap_timer.running);
    EXPECT_EQ(p.swap_timer.current, 0) << "the cool-down waits while swapping is off";
}

// One step is 9.45 * 0.5 degrees, about 0.082 radians, which is more than the 0.05 to the wall, so
// an unchecked first step would end inside it.
TEST(Player20, MovingIntoAWallsSideStopsWithoutAHit) {
    p20::Player p;
    p.reset({});
    level_status ls;
    w20::Walls walls;
    walls.entities.push_back(block(0.05, 0.5));
    bool hit = false;
    for (int t = 0; t < 40; ++t) hit = hit || p.update(0.5, 1, false, false, ls, 75, walls, 1);
    EXPECT_FALSE(hit);
    EXPECT_LT(p.angle, 0.05);
    EXPECT_GT(p.angle, 0.05 - 9.45 * 0.5 * std::numbers::pi / 180);
}

// The push is 5 * 2 = 10 units, from 75 to 65. The block's straight edges cross the x axis at
// about 52.7 and 79, so both points are inside and the next update hits again.
TEST(Player20, AHitInsideAWallPushesBackAndMarksDeathUnlessInvincible) {
    for (bool invincible : {false, true}) {
        p20::Player p;
        p20::Settings s;
        s.invincible = invincible;
        p.reset(s);
        level_status ls;
        w20::Walls walls;
        walls.entities.push_back(block(-0.5, 0.5));
        EXPECT_TRUE(p.update(0.5, 0, false, false, ls, 75, walls, 2));
        EXPECT_EQ(p.dead, !invincible);
        EXPECT_NEAR(p.position.x, 75 - 10, 1e-12) << "pushed back by 5 times the speed factor";
        EXPECT_TRUE(p.death_effect_timer.running);
        EXPECT_TRUE(p.update(0.5, 0, false, false, ls, 75, walls, 2)) << "still inside: a hit again";
    }
}

// The effect lasts 160 updates after the hit, or 80 frame units. The wall is removed first so that
// no new hit interferes.
TEST(Player20, TheDeathEffectStopsAfterOnePeriodInTutorialMode) {
    p20::Player p;
    p.reset({});
    level_status ls;
    ls.tutorial_mode = true;
    w20::Walls walls;
    walls.entities.push_back(block(-0.5, 0.5));
    p.update(0.5, 0, false, false, ls, 75, walls, 1);
    walls.entities.clear();
    for (int t = 0; t < 159; ++t) p.update(0.5, 0, false, false, ls, 75, walls, 1);
    EXPECT_TRUE(p.death_effect_timer.running);
    p.update(0.5, 0, false, false, ls, 75, walls, 1);
    EXPECT_FALSE(p.death_effect_timer.running);
}

// Two sides give only two corners, so the centre is added as a third to make a triangle. The first
// corner lies half a side back, at -pi / 2, on the radius 75 * 0.75 = 56.25.
TEST(Player20, ThePivotFillsTheCapWithAtLeastThreeCorners) {
    p20::Player p;
    p.reset({});
    qv::compat::game20::style::Style style;
    style.set({});
    std::vector<p20::Quad> quads;
    p.draw_pivot(2, 75, style, quads);
    EXPECT_EQ(quads.size(), 2u);
    ASSERT_EQ(p.cap_vertices().size(), 6u);
    EXPECT_EQ(p.cap_vertices()[4], 0);
    EXPECT_EQ(p.cap_vertices()[5], 0);
    EXPECT_NEAR(p.cap_vertices()[0], 56.25 * std::cos(-std::numbers::pi / 2), 1e-12);
    quads.clear();
    p.draw_pivot(6, 75, style, quads);
    EXPECT_EQ(p.cap_vertices().size(), 12u);
}

}  // namespace
}  // namespace qv::test
