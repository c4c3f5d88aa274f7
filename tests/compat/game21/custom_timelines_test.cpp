#include "compat/game21/custom_timelines.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "context.hpp"

namespace ct = qv::compat::game21::custom_timelines;

namespace {

class Game21CustomTimelines : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::string log;
    double paused = 0;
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
    EXPECT_EQ(ct::ct_create(), 1);
    EXPECT_EQ(ct::ct_create(), 2);
    EXPECT_EQ(error_of([] { ct::ct_wait(3.0, 10); }), "Invalid custom timeline '3'");
    EXPECT_EQ(error_of([] { ct::ct_waitS(1.5, 10); }), "Invalid custom timeline '1.5'");
    EXPECT_EQ(error_of([] { ct::ct_waitS(0.0, 10); }), "Invalid custom timeline '0'");
    ct::ct_eval(hooks, std::nullopt, "a;");  // nil handle means 1
    EXPECT_EQ(ct::get(1.0).size(), 1u);
    EXPECT_EQ(ct::get(2.0).size(), 0u);
    ct::reset();
    EXPECT_EQ(error_of([] { ct::get(std::nullopt); }), "Invalid custom timeline '1'");
    EXPECT_EQ(ct::ct_create(), 1);
}

TEST_F(Game21CustomTimelines, StepsOfTheScriptFunctions) {
    const double h = ct::ct_create();
    ct::ct_eval(hooks, h, "syntax error");  // dropped silently
    ct::ct_eval(hooks, h, "a;");
    ct::ct_wait(h, 7);  // 116 ms
    ct::ct_stopTime(hooks, h, 30);
    ct::ct_stopTimeS(hooks, h, 2);
    ct::ct_waitUntilS(h, 0.5);
    ct::ct_kill(hooks, h);
    ct::ct_waitS(h, 1);
    ct::ct_eval(hooks, h, "b;");
    EXPECT_EQ(ct::get(h).size(), 8u);

    ct::update(0);
    EXPECT_EQ(log, "a;");
    ct::update(115);
    EXPECT_EQ(paused, 0);
    ct::update(116);
    EXPECT_EQ(paused, 2.5);
    ct::update(499);
    EXPECT_EQ(log, "a;");
    ct::update(500);
    EXPECT_EQ(log, "a;kill;");
    ct::update(1500);
    EXPECT_EQ(log, "a;kill;b;");
    // Finished: cleared, so new steps start at the first position.
    EXPECT_EQ(ct::get(h).size(), 0u);
    ct::ct_eval(hooks, h, "c;");
    ct::update(1501);
    EXPECT_EQ(log, "a;kill;b;c;");
}

TEST_F(Game21CustomTimelines, TimelinesCreatedDuringAnUpdateWaitForTheNext) {
    const double h = ct::ct_create();
    ct::get(h).append_do([this] {
        const double n = ct::ct_create();
        ct::get(n).append_do([this] { log += "new;"; });
    });
    ct::update(0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(ct::count(), 2u);
    ct::update(1);
    EXPECT_EQ(log, "new;");
}

TEST_F(Game21CustomTimelines, AFailingStepIsReportedAndTheUpdateGoesOn) {
    hooks.kill = [] { throw std::runtime_error("boom"); };
    const double h = ct::ct_create();
    ct::ct_kill(hooks, h);
    ct::ct_eval(hooks, h, "after;");
    ct::update(0);
    EXPECT_EQ(log, "Error: boom;after;");
}
