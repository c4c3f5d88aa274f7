/*
 * Checks the list of timelines that scripts create and address by number. The ct_ functions append
 * steps to the timeline of a handle, and update() takes the absolute time in milliseconds and runs
 * what is due. Steps reach the outside through Hooks, which here write to a log string and a pause
 * sum, so the order and time of effects can be read off.
 */
#include "compat/game21/custom_timelines.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "context.hpp"

namespace ct = qv::compat::game21::custom_timelines;

namespace {

class Game21CustomTimelines : public ::testing::Test {
protected:
    // Declared before scope, which refers to it: members are built in this order and destroyed in
    // reverse.
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    ct::List list;
    std::string log;
    double paused = 0;
    // The four hooks are, in order, compiling code, killing the player, stopping time and running
    // a step under a guard. The compiler returns nullopt for bad code, and the guard turns an
    // exception into a log entry.
    ct::Hooks hooks{
        [this](const std::string& code) -> std::optional<std::function<void()>> {
            if (code.find("syntax error") != std::string::npos) return std::nullopt;
            return [this, code] { log += code; };
        },
        [this] { log += "kill;"; },
        [this](double s) { paused += s; },
        [this](const std::function<void()>& step) {
            try {
                step();
            } catch (const std::runtime_error& e) {
                log += std::string("Error: ") + e.what() + ";";
            }
        },
    };
};

// Returns an empty string if nothing is thrown, so a missing error fails the comparison.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(Game21CustomTimelines, HandlesAndInvalidHandles) {
    EXPECT_EQ(list.ct_create(), 1);
    EXPECT_EQ(list.ct_create(), 2);
    EXPECT_EQ(error_of([this] { list.ct_wait(3.0, 10); }), "Invalid custom timeline '3'");
    // A handle must match an existing number exactly; 1.5 is refused, not rounded.
    EXPECT_EQ(error_of([this] { list.ct_waitS(1.5, 10); }), "Invalid custom timeline '1.5'");
    EXPECT_EQ(error_of([this] { list.ct_waitS(0.0, 10); }), "Invalid custom timeline '0'");
    list.ct_eval(hooks, std::nullopt, "a;");  // nil handle means 1
    EXPECT_EQ(list.get(1.0).size(), 1u);
    EXPECT_EQ(list.get(2.0).size(), 0u);
    list.reset();
    EXPECT_EQ(error_of([this] { list.get(std::nullopt); }), "Invalid custom timeline '1'");
    // Numbering begins again at 1 after a reset.
    EXPECT_EQ(list.ct_create(), 1);
}

TEST_F(Game21CustomTimelines, StepsOfTheScriptFunctions) {
    const double h = list.ct_create();
    list.ct_eval(hooks, h, "syntax error");  // dropped silently
    list.ct_eval(hooks, h, "a;");
    // 7 frames at 60 a second are 116.67 ms, cut to 116: at 115 the timeline still waits, at 116
    // it goes on.
    list.ct_wait(h, 7);  // 116 ms
    // 30 frames are 0.5 s, which with the 2 s of the next step gives the 2.5 checked below.
    list.ct_stopTime(hooks, h, 30);
    list.ct_stopTimeS(hooks, h, 2);
    // Waits until an absolute time, 500 ms, however long the steps before it took.
    list.ct_waitUntilS(h, 0.5);
    list.ct_kill(hooks, h);
    list.ct_waitS(h, 1);
    list.ct_eval(hooks, h, "b;");
    // Nine calls leave eight steps, as the one with the syntax error added none.
    EXPECT_EQ(list.get(h).size(), 8u);

    list.update(0);
    EXPECT_EQ(log, "a;");
    list.update(115);
    EXPECT_EQ(paused, 0);
    list.update(116);
    EXPECT_EQ(paused, 2.5);
    list.update(499);
    EXPECT_EQ(log, "a;");
    list.update(500);
    EXPECT_EQ(log, "a;kill;");
    // The wait of 1 s starts when the kill runs at 500, so it ends at 1500.
    list.update(1500);
    EXPECT_EQ(log, "a;kill;b;");
    // Finished: cleared, so new steps start at the first position.
    EXPECT_EQ(list.get(h).size(), 0u);
    list.ct_eval(hooks, h, "c;");
    list.update(1501);
    EXPECT_EQ(log, "a;kill;b;c;");
}

TEST_F(Game21CustomTimelines, TimelinesCreatedDuringAnUpdateWaitForTheNext) {
    const double h = list.ct_create();
    list.get(h).append_do([this] {
        const double n = list.ct_create();
        list.get(n).append_do([this] { log += "new;"; });
    });
    list.update(0);
    EXPECT_EQ(log, "");
    // The new timeline already exists after this update, but its step runs in the next one.
    EXPECT_EQ(list.count(), 2u);
    list.update(1);
    EXPECT_EQ(log, "new;");
}

TEST_F(Game21CustomTimelines, AFailingStepIsReportedAndTheUpdateGoesOn) {
    // Replaced before ct_kill() is called, so that the step uses the throwing version.
    hooks.kill = [] { throw std::runtime_error("boom"); };
    const double h = list.ct_create();
    list.ct_kill(hooks, h);
    list.ct_eval(hooks, h, "after;");
    list.update(0);
    // Both entries come from a single update: the guard catches the exception and the next step
    // follows at once.
    EXPECT_EQ(log, "Error: boom;after;");
}
