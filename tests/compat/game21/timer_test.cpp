/*
 * Checks when a timer fires as frame time is added to it. Reaching the target makes update return
 * true, counts a tick and sets the current time to zero, while the total keeps all the time that
 * was added.
 */
#include "compat/game21/timer.hpp"

#include <gtest/gtest.h>

#include <vector>

using qv::compat::game21::timer::timer;

// 36 / 0.25 = 144 updates per round, and 432 * 0.25 = 108 in total.
TEST(Game21Timer, FiresEvery144QuarterFrames) {
    timer t(36);
    std::vector<int> fired;
    for (int i = 1; i <= 432; ++i) {
        if (t.update(0.25)) fired.push_back(i);
    }
    EXPECT_EQ(fired, (std::vector<int>{144, 288, 432}));
    EXPECT_EQ(t.ticks, 3);
    EXPECT_EQ(t.total, 108);
    EXPECT_EQ(t.current, 0);
}

TEST(Game21Timer, OvershootIsDroppedAndLoopOffStops) {
    timer t(1);
    t.set_loop(false);
    EXPECT_TRUE(t.update(1.5));
    EXPECT_EQ(t.current, 0);
    EXPECT_FALSE(t.running);
    EXPECT_FALSE(t.update(5));
    EXPECT_EQ(t.total, 1.5);
}

TEST(Game21Timer, RestartKeepsTheNewTarget) {
    timer t(10, false);
    EXPECT_FALSE(t.running);
    EXPECT_FALSE(t.update(100));
    t.restart(2);
    EXPECT_FALSE(t.update(1));
    EXPECT_TRUE(t.update(1));
    EXPECT_EQ(t.time, 2);
    // The second argument replaces the target before the comparison, so 1 is already enough.
    EXPECT_TRUE(t.update(1, 0.5));
    EXPECT_EQ(t.time, 0.5);
}

TEST(Game21Timer, PausedTimerFiresWhenTheTargetIsLowered) {
    timer t(10);
    t.update(4);
    t.pause();
    EXPECT_TRUE(t.update(0.25, 3));
    EXPECT_EQ(t.total, 4);  // no time was added
    EXPECT_TRUE(t.running);  // loop gives running back

    timer stopped(0);
    stopped.stop();
    // The target is compared even while no time is added, and 0 reaches 0.
    EXPECT_TRUE(stopped.update(1));
    EXPECT_TRUE(stopped.update(1));
    EXPECT_EQ(stopped.ticks, 2);
}

TEST(Game21Timer, Resets) {
    timer t(1);
    t.update(0.5);
    // 1.25 passes the target and the current time returns to 0, so only the next 0.25 remains.
    t.update(0.75);
    t.update(0.25);
    EXPECT_EQ(t.current, 0.25);
    t.reset_all();
    EXPECT_EQ(t.current + t.total + t.ticks, 0);
}
