/*
 * Drives timelines by hand with fixed frame times and checks in which update a queued action or
 * wait runs and ends, with actions leaving their mark in a captured string.
 */
#include "compat/game192/timeline.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::test {
namespace {

using qv::compat::game192::timeline::Timeline;

TEST(Game192Timeline, AWaitEndsWithinTwoTicksOfItsEnd) {
    Timeline tl;
    std::string log;
    int tick = 0, b_tick = 0, finished_tick = 0;
    tl.append_do([&] { log += "A"; });
    tl.append_wait(10);
    // The lambda captures tick by reference, so b_tick records the update in which B runs: 39,
    // which is 38 updates after A in update 1.
    tl.append_do([&] {
        log += "B";
        b_tick = tick;
    });
    for (tick = 1; tick <= 50 && !finished_tick; ++tick) {
        tl.update(0.25);
        if (tick == 1) EXPECT_EQ(log, "A");
        if (tl.finished()) finished_tick = tick;
    }
    EXPECT_EQ(log, "AB");
    EXPECT_EQ(b_tick, 39);
    EXPECT_EQ(finished_tick, 39);
}

// A wait ends two updates short of its length: 10 frames at 0.25 make 40 updates but take 38, and
// 1 frame at 0.0625 takes 14, not 16. Zero and negative lengths still use up one update.
TEST(Game192Timeline, WaitLengthsInUpdates) {
    struct Case {
        double frames, ft;
        int updates;
    } cases[] = {{1, 0.0625, 14}, {10, 0.25, 38}, {0, 0.25, 1}, {-3, 0.25, 1}};
    for (const auto& c : cases) {
        Timeline tl;
        tl.append_wait(c.frames);
        int n = 0;
        // The cap turns a wait that never ends into a failed count instead of a hang.
        while (tl.has_current() && n < 1000) {
            tl.update(c.ft);
            ++n;
        }
        EXPECT_EQ(n, c.updates) << c.frames << " frames at " << c.ft;
    }
}

TEST(Game192Timeline, AtStartInsertsRightAfterTheCurrentCommand) {
    Timeline tl;
    std::string log;
    tl.append_wait(1);
    tl.append_do([&] { log += "rest"; });
    tl.update(0.25);  // waiting
    tl.at_start_do([&] { log += "1"; });
    tl.at_start_do([&] { log += "2"; });
    for (int i = 0; i < 10; ++i) tl.update(0.25);
    EXPECT_EQ(log, "21rest") << "two at_start_do run in the reverse order of the calls";

    Timeline empty;
    std::string ran;
    empty.at_start_do([&] { ran = "only"; });
    EXPECT_TRUE(empty.has_current());
    empty.update(0.25);
    EXPECT_EQ(ran, "only");
    EXPECT_TRUE(empty.finished());
}

TEST(Game192Timeline, AResetRestartsOnlyWhatIsLeft) {
    Timeline tl;
    std::string log;
    tl.append_do([&] { log += "A"; });
    tl.append_wait(5);
    tl.append_do([&] { log += "B"; });
    tl.update(1);
    tl.reset();
    for (int i = 0; i < 10; ++i) tl.update(1);
    EXPECT_EQ(log, "AB") << "A finished and left the queue";
}

}  // namespace
}  // namespace qv::test
