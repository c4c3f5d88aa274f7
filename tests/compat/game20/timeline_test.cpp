/*
 * Checks in which update a timeline's commands run, with half a frame per update. Commands are
 * appended, update() runs them in order until a wait holds it up, and a finished timeline stays
 * idle until reset(). Positions count from 1, and jump_to() takes such a position, which the
 * polling tests use to repeat a wait.
 */
#include <gtest/gtest.h>

#include <vector>

#include "compat/game20/timeline.hpp"

namespace qv::test {
namespace {

using qv::compat::game20::timeline::Timeline;

// Update 1 runs the Do and takes the wait from 1 to 0.5, update 2 ends the wait, update 3 finds
// nothing left and finishes, and the refilled Do runs in update 4.
TEST(Timeline20, ADoAndAWaitOfOneFrameBringTheNextStepInTheFourthUpdate) {
    Timeline tl;
    std::vector<int> made;
    int update = 0;
    auto fill = [&] {
        tl.append_do([&] { made.push_back(update); });
        tl.append_wait(1);
    };
    fill();
    // The loop variable is the one the Do captures by reference, so made records the update
    // numbers.
    for (update = 1; update <= 8; ++update) {
        tl.update(0.5);
        if (tl.finished()) {
            // What the game does with a finished main timeline: clear, refill, reset.
            tl.clear();
            fill();
            tl.reset();
        }
    }
    EXPECT_EQ(made, (std::vector<int>{1, 4, 7}));
}

TEST(Timeline20, WaitsTakeTheUpdatesTheirCountdownNeedsAndDropTheRest) {
    // A wait ends once its countdown is at or below 0: 1.2 goes 0.7, 0.2, -0.3 and takes 3
    // updates. Zero and negative lengths still cost one.
    for (auto [length, updates] : {std::pair{1.0, 2}, {1.2, 3}, {0.0, 1}, {-3.0, 1}, {30.0, 60}}) {
        Timeline tl;
        bool after = false;
        tl.append_wait(length);
        tl.append_do([&] { after = true; });
        int n = 0;
        // Position 1 is the wait, so the loop counts the updates until the timeline moves past it.
        while (tl.has_current() && tl.current_index() == 1) {
            tl.update(0.5);
            ++n;
        }
        EXPECT_EQ(n, updates) << length;
        EXPECT_FALSE(after) << "the update in which a wait ends runs nothing after it";
        tl.update(0.5);
        EXPECT_TRUE(after);
        EXPECT_TRUE(tl.finished()) << "a last Do finishes the timeline in its update";
    }
}

TEST(Timeline20, EmptyClearedAndJumpedTimelines) {
    Timeline empty;
    empty.update(0.5);
    EXPECT_TRUE(empty.finished());

    Timeline tl;
    int runs = 0;
    tl.append_do([&] { ++runs; });
    tl.clear();
    EXPECT_TRUE(tl.finished());
    // Appending to a finished timeline does not wake it.
    tl.append_do([&] { ++runs; });
    tl.update(0.5);
    EXPECT_EQ(runs, 0) << "a finished timeline runs nothing until it is reset";
    tl.reset();
    tl.update(0.5);
    EXPECT_EQ(runs, 1);

    Timeline jumped;
    double seen = 0;
    jumped.append_do([&] {
        seen = jumped.get_current_index();
        jumped.jump_to(0);
    });
    jumped.append_do([&] { ++runs; });
    jumped.update(0.5);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(runs, 1) << "a jump before the first command leaves nothing to run";
    EXPECT_TRUE(jumped.finished());
}

TEST(Timeline20, APollFirstInItsTimelineFinishesAtItsFirstTest) {
    Timeline tl;
    int tests = 0;
    tl.append_wait(10);
    tl.append_do([&] {
        ++tests;
        // The poll stands at 2, so it jumps to 0, where there is no command, and the timeline ends
        // instead of waiting again.
        tl.jump_to(tl.get_current_index() - 2);
    });
    for (int i = 0; i < 100 && !tl.finished(); ++i) tl.update(0.5);
    EXPECT_EQ(tests, 1);
    EXPECT_TRUE(tl.finished());

    // Behind another command the poll repeats the wait, found reset, every 20 updates.
    Timeline poll;
    tests = 0;
    poll.append_do([] {});
    poll.append_wait(10);
    poll.append_do([&] {
        ++tests;
        // Here the poll stands at 3 and jumps to 1; the timeline moves on from there to the wait
        // at 2.
        if (tests < 3) poll.jump_to(poll.get_current_index() - 2);
    });
    int updates = 0;
    while (!poll.finished()) {
        poll.update(0.5);
        ++updates;
    }
    EXPECT_EQ(tests, 3);
    // The waits fill updates 1 to 20, 21 to 40 and 41 to 60, with the tests in updates 21, 41 and
    // 61.
    EXPECT_EQ(updates, 61);
}

}  // namespace
}  // namespace qv::test
