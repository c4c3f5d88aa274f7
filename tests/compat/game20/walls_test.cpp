/*
 * Checks the geometry and motion of walls and the speed records that drive them. A wall is built
 * from the level status, a side, a thickness and a speed record; its vertices hold four corners as
 * x, y pairs, the two inner ones first. Walls keeps the live walls and removes those that reach
 * the centre, while speed_data changes its own speed within its limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compat/game20/speed_data.hpp"
#include "compat/game20/walls.hpp"

namespace qv::test {
namespace {

namespace w20 = qv::compat::game20::walls;
using qv::compat::game20::level_status::level_status;
using qv::compat::game20::speed_data::speed_data;

// Adding the corners without halving is enough, because atan2 ignores a common factor.
double angle_of(const w20::wall& w) {
    // The middle of the two inner corners.
    return std::atan2(w.vertices[1] + w.vertices[3], w.vertices[0] + w.vertices[2]);
}

TEST(Walls20, SidesAreRoundedToEvenAndNotReducedByTheSideCount) {
    level_status ls;
    // Half the angle of one side when there are six, so a wall spans 30 degrees to either side of
    // its middle.
    const double div = std::numbers::pi / 6;
    // Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4, and 7 stays 7 although there are six
    // sides.
    for (auto [side, expected] : {std::pair{7.0, 7.0}, {2.5, 2.0}, {3.5, 4.0}, {0.0, 0.0}}) {
        w20::wall w(ls, 0, side, 40, speed_data(1));
        EXPECT_NEAR(w.vertices[0], 1600 * std::cos(div * 2 * expected - div), 1e-9) << side;
        EXPECT_NEAR(w.vertices[1], 1600 * std::sin(div * 2 * expected - div), 1e-9) << side;
    }
    w20::wall seven(ls, 0, 7, 40, speed_data(1)), one(ls, 0, 1, 40, speed_data(1));
    // Side 7 lies one full turn past side 1, so both point the same way.
    EXPECT_NEAR(angle_of(seven), angle_of(one), 1e-12);
}

TEST(Walls20, OuterCornersTakeSkewAndAngle) {
    level_status ls;
    ls.wall_skew_left = 10;
    ls.wall_angle_right = 0.1;
    w20::wall w(ls, 0, 0, 40, speed_data(1));
    const double div = std::numbers::pi / 6;
    // 1600 + thickness 40 + skew 10 gives 1650 on the left; the right corner has no skew, stays at
    // 1640 and turns by 0.1.
    EXPECT_NEAR(w.vertices[4], 1650 * std::cos(div), 1e-9);
    EXPECT_NEAR(w.vertices[6], 1640 * std::cos(-div + 0.1), 1e-9);
    EXPECT_NEAR(w.vertices[7], 1640 * std::sin(-div + 0.1), 1e-9);
}

TEST(Walls20, WallsArriveInTheSquareAroundTheCentreAndVanish) {
    level_status ls;
    w20::Walls walls;
    walls.create(ls, 0, 0, 40, speed_data(5));
    walls.create(ls, 0, 3, 40, speed_data(0));
    int ticks = 0;
    // The tick limit ends the loop should the moving wall never be removed.
    while (walls.entities.size() == 2 && ticks < 10000) {
        walls.update(0.5, 75);
        ++ticks;
    }
    ASSERT_EQ(walls.entities.size(), 1u) << "the still wall never arrives";
    // Speed 0 leaves the corner exactly where it was created, so no tolerance is needed.
    EXPECT_EQ(walls.entities[0].vertices[0], 1600 * std::cos(3 * std::numbers::pi / 3 - std::numbers::pi / 6));
    // 1640 units at 12.5 a tick, until every corner lies within 48.75 of both axes.
    EXPECT_GT(ticks, 120);
    EXPECT_LT(ticks, 135);
}

TEST(Walls20, ARecordRoundsItsNumbersToFloatsAndAcceleratesBetweenItsLimits) {
    speed_data s(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(s.speed, 0.10000000149011612);
    EXPECT_EQ(s.accel, static_cast<double>(0.2f));
    EXPECT_EQ(s.min, static_cast<double>(0.3f));
    EXPECT_EQ(s.max, static_cast<double>(0.4f));

    speed_data grow(1, 0.1f, 1, 3, false);
    // 0.05 an update would reach 4 after 60 updates; the speed is held at 3.
    for (int i = 0; i < 60; ++i) grow.update(0.5);
    EXPECT_EQ(grow.speed, 3);
    // 0.25 an update: 3 is reached in the 8th, passed (and turned at) in the 9th.
    speed_data bounce(1, 0.5, 1, 3, true);
    for (int i = 0; i < 9; ++i) bounce.update(0.5);
    EXPECT_EQ(bounce.speed, 3);
    EXPECT_EQ(bounce.accel, -0.5);
    // The way down mirrors the way up: 1 is reached in the 8th update, and the 9th passes it and
    // turns.
    for (int i = 0; i < 9; ++i) bounce.update(0.5);
    EXPECT_EQ(bounce.speed, 1);
    EXPECT_EQ(bounce.accel, 0.5);

    speed_data crossed(2, 1, 5, 1, true);  // max below min: both limits apply, the turn twice
    // 2.5 is above the maximum 1, which sets 1 and turns; 1 is below the minimum 5, which sets 5
    // and turns back.
    crossed.update(0.5);
    EXPECT_EQ(crossed.speed, 5);
    EXPECT_EQ(crossed.accel, 1);
    speed_data still(9, 0, 1, 3);
    still.update(0.5);
    EXPECT_EQ(still.speed, 9) << "without acceleration the limits do not apply";
}

}  // namespace
}  // namespace qv::test
