/*
 * Steps a timeline through chosen time points and checks which actions have run. An update carries
 * on from the current position, runs actions until it meets a wait that is not over, and returns
 * true once no step is left. Times are in milliseconds, and the position counts from 1. Actions
 * may append to or clear the timeline that is running them, so the steps can change in the middle
 * of an update.
 */
#include "compat/game21/timeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::compat::game21::timeline::timeline;

TEST(Game21Timeline, WaitThenDo) {
    timeline t;
    std::vector<double> ran;
    double now = 0;
    t.append_wait_for(100);
    t.append_do([&] { ran.push_back(now); });
    std::vector<bool> finished;
    for (double tp : {0.0, 50.0, 100.0, 150.0}) {
        now = tp;
        finished.push_back(t.update(tp));
    }
    EXPECT_EQ(ran, std::vector<double>{100});
    EXPECT_EQ(finished, (std::vector<bool>{false, false, true, true}));
}

TEST(Game21Timeline, RunsOfDoStepsAndEmptyTimelines) {
    timeline t;
    EXPECT_TRUE(t.update(0));
    EXPECT_TRUE(t.update(10));
    int n = 0;
    for (int i = 0; i < 3; ++i) t.append_do([&] { ++n; });
    // Waits of zero or negative length are over as soon as they start, so the action behind them
    // still runs in the same update.
    t.append_wait_for(0);
    t.append_wait_for(-5);
    t.append_do([&] { ++n; });
    EXPECT_TRUE(t.update(7));
    EXPECT_EQ(n, 4);
}

TEST(Game21Timeline, WaitStartsWhenFirstEvaluated) {
    timeline t;
    std::string log;
    t.append_do([&] { log += "a"; });
    t.append_wait_for(30);
    t.append_do([&] { log += "b"; });
    t.append_wait_until_fn([] { return 500.0; });
    t.append_do([&] { log += "c"; });
    EXPECT_FALSE(t.update(200));  // the wait starts here, not at 0
    EXPECT_FALSE(t.update(229));
    EXPECT_EQ(log, "a");
    EXPECT_FALSE(t.update(230));
    EXPECT_EQ(log, "ab");
    // Step 4 is the wait for the absolute time 500, unlike the wait of 30, which counts from its
    // own start.
    EXPECT_EQ(t.position(), 4u);
    EXPECT_TRUE(t.update(500));
    EXPECT_EQ(log, "abc");
}

TEST(Game21Timeline, ClockResetKeepsAStartedWait) {
    timeline t;
    bool done = false;
    t.append_wait_for(100);
    t.append_do([&] { done = true; });
    // Starts the wait at 900, which fixes its end at 1000.
    t.update(900);
    // The level time starts again from 0: the wait still ends at 900 + 100.
    EXPECT_FALSE(t.update(0));
    EXPECT_FALSE(t.update(999));
    EXPECT_TRUE(t.update(1000));
    EXPECT_TRUE(done);
}

TEST(Game21Timeline, StepsAppendedWhileRunningRunInTheSameUpdate) {
    timeline t;
    std::string log;
    t.append_do([&] {
        log += "a";
        t.append_do([&] { log += "b"; });
        t.append_wait_for(10);
        t.append_do([&] { log += "c"; });
    });
    EXPECT_FALSE(t.update(0));
    EXPECT_EQ(log, "ab");
    EXPECT_TRUE(t.update(10));
    EXPECT_EQ(log, "abc");
}

TEST(Game21Timeline, ClearKeepingThePosition) {
    timeline t;
    int n = 0;
    for (int i = 0; i < 3; ++i) t.append_do([&] { ++n; });
    t.append_wait_for(1000);
    t.update(0);
    EXPECT_EQ(t.position(), 4u);
    t.clear(true);
    t.append_do([&] { n += 100; });
    // The kept position lies past the only step: finished at once, the step never runs.
    EXPECT_TRUE(t.update(1));
    EXPECT_EQ(n, 3);
    for (int i = 0; i < 3; ++i) t.append_do([&] { n += 10; });
    // Now four steps: the update starts at the kept position 4.
    EXPECT_TRUE(t.update(2));
    EXPECT_EQ(n, 13);
    t.clear();
    EXPECT_EQ(t.position(), 1u);
    EXPECT_EQ(t.size(), 0u);
}

// The action touches n after clearing the timeline, so the callable must stay alive until it
// returns, although its step is already gone. The second action is dropped unrun.
TEST(Game21Timeline, ADoStepMayClearItsOwnTimeline) {
    timeline t;
    int n = 0;
    t.append_do([&] { t.clear(); ++n; });
    t.append_do([&] { n += 10; });
    EXPECT_TRUE(t.update(0));
    EXPECT_EQ(n, 1);
}

TEST(Game21Timeline, WaitConversions) {
    struct Case { bool sixths; double arg; double ms; };
    const Case cases[] = {
        {true, 1, 16}, {true, 7, 116}, {true, 60, 1000}, {false, 0.0015, 1}, {false, 1.9999, 1999}, {false, 2, 2000},
    };
    for (const auto& c : cases) {
        timeline t;
        if (c.sixths) t.append_wait_for_sixths(c.arg);
        else t.append_wait_for_seconds(c.arg);
        // Starts the wait at 0, so that its length equals the time point at which it ends.
        t.update(0);
        EXPECT_FALSE(t.update(c.ms - 1)) << c.arg;
        EXPECT_TRUE(t.update(c.ms)) << c.arg;
    }
}
