// The game screen's hook over a fake game runtime: the timer text, the death overlay of a
// recorded attempt, the end of a replay (viewer, render, menu), a game stopped from elsewhere;
// and the on-screen buttons with the input schemes.
#include <gtest/gtest.h>

#include "config.hpp"
#include "input_schemes.hpp"
#include "ui/elements/element.hpp"
#include "ui/overlay/death.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "ui/screens/game.hpp"
#include "ui/screens/game/controls.hpp"

namespace qv::test::ui {
namespace {

namespace game = qv::ui::screens::game;
namespace death = qv::ui::overlay::death;

// Checks the timer text and then the per-frame hook of the game screen, with the game itself
// replaced by functions over plain fields. A test sets the fields, calls onupdate() and reads from
// `calls` which actions the screen asked for and in what order. The environment has to be in place
// before the screen is created and opened. The last two tests use the on-screen buttons, which
// live from one poll to the next and report held presses to the input schemes.
TEST(GameTimer, Format) {
    // Digits past the third are cut off, not rounded: 12.3456 gives "12.345" and 0.0009 gives
    // "0.000", so the timer never shows more time than has passed.
    const std::vector<std::pair<double, std::string>> table = {
        {0, "0.000"}, {7, "7.000"}, {7.25, "7.250"}, {1.5, "1.500"}, {12.3456, "12.345"}, {0.0009, "0.000"}};
    for (const auto& [score, text] : table) EXPECT_EQ(game::format_timer(score), text) << score;
}

class GameScreen : public OverlayTest {
protected:
    double score = 0, clock = 100;
    bool dead = false, replaying = false, running = true, render = false, viewer = false;
    std::vector<std::string> calls;

    void SetUp() override {
        OverlayTest::SetUp();
        game::Environment env;
        // The functions capture `this` and read the fields at call time, so a field changed by a
        // test counts from the next onupdate() on.
        env.get_score = [this] { return score; };
        env.is_dead = [this] { return dead; };
        env.is_replaying = [this] { return replaying; };
        env.is_running = [this] { return running; };
        env.stop = [this] { calls.push_back("stop"); };
        env.retry = [this] {
            calls.push_back("retry");
            // The retry is finished at once, so whatever waits for it doesn't need further frames
            // in the test.
            return async::resolved();
        };
        env.resume_as_preview = [this] { calls.push_back("resume"); };
        env.open_screen = [this](const std::string& n) { calls.push_back("open " + n); };
        env.refresh_score = [this] { calls.push_back("refresh"); };
        env.render = [this] { return render; };
        env.replay_viewer = [this] { return viewer; };
        env.now = [this] { return clock; };
        env.quit = [this] { calls.push_back("quit"); };
        // The environment goes in first, so that the screen finds these functions from its
        // creation on.
        game::set_environment(env);
        auto root = game::create();
        qv::ui::register_screen("game", [root] { return root; });
        qv::ui::open_screen("game");
    }
};

TEST_F(GameScreen, TimerAndDeathOverlay) {
    score = 12.3456;
    game::onupdate();
    EXPECT_EQ(game::timer_label()->text_value(), "12.345");
    EXPECT_FALSE(death::death().is_open());
    dead = true;
    game::onupdate();
    EXPECT_TRUE(death::death().is_open());
    // Showing the death overlay asks nothing of the game yet; the actions follow from the button
    // that is chosen.
    EXPECT_TRUE(calls.empty());
    // Element 1 is "Retry", element 2 "Back".
    death::death().click(1);
    // The order matters: the old attempt is stopped before the new one begins.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "retry"}));
    EXPECT_FALSE(death::death().is_open());
    // `dead` is still true, so the next frame opens the overlay again, ready for the other button.
    game::onupdate();
    calls.clear();
    death::death().click(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"resume", "refresh", "open levelselect"}));
    EXPECT_FALSE(death::death().is_open());
}

TEST_F(GameScreen, ReplayViewerQuitsThreeSecondsAfterTheDeath) {
    replaying = viewer = dead = true;
    // The first frame that sees the death, at clock 100, starts the waiting time.
    game::onupdate();
    clock += 3;
    // At 103 exactly three seconds have passed, which is not yet enough; the quit comes at 103.01,
    // once they are exceeded.
    game::onupdate();
    EXPECT_TRUE(calls.empty());
    clock += 0.01;
    game::onupdate();
    EXPECT_EQ(calls, (std::vector<std::string>{"quit"}));
    EXPECT_FALSE(death::death().is_open());
}

TEST_F(GameScreen, RenderedReplayChangesNothing) {
    replaying = render = dead = true;
    // Even long after the death a render neither quits nor opens a screen from here.
    clock += 100;
    game::onupdate();
    EXPECT_TRUE(calls.empty());
}

TEST_F(GameScreen, ReplayEndsInTheMenu) {
    replaying = dead = true;
    game::onupdate();
    // With the default preview setting the game is stopped. With "full", set below, it is resumed
    // as the background of the menu instead.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "open levelselect"}));
    calls.clear();
    config::set("background_preview", platform::Value("full"));
    game::onupdate();
    EXPECT_EQ(calls, (std::vector<std::string>{"resume", "open levelselect"}));
}

TEST_F(GameScreen, GameStoppedElsewhereGoesBackWithoutResuming) {
    running = false;
    game::onupdate();
    // The game has already ended, so there is nothing to stop or resume, and changing the screen
    // is the only action left.
    EXPECT_EQ(calls, (std::vector<std::string>{"open levelselect"}));
}

TEST_F(GameScreen, ButtonsLiveWhileTheirInputIsPolled) {
    auto& b = game::controls::buttons();
    auto focus = b.add("focus");
    auto swap = b.add("swap");
    // A new button goes to the front of the row, so the one added last comes first.
    EXPECT_EQ(b.layout->elements->front(), swap);
    EXPECT_EQ(b.get("focus"), focus);
    focus->updated = true;
    focus->real_input_state = true;
    // A button survives an update only if it was polled since the one before. "focus" is marked
    // and stays, taking over its input state, while "swap" is not and is removed.
    b.update();
    EXPECT_TRUE(focus->pressing);
    EXPECT_FALSE(b.get("swap"));
    EXPECT_EQ(b.layout->elements->size(), 1u);
    // The mark was used up by the previous update, so without another poll "focus" goes as well.
    b.update();
    EXPECT_FALSE(b.get("focus"));
}

TEST_F(GameScreen, AHeldButtonBlocksTheMouseAndItsAreaTheTouch) {
    // connect() links the buttons to the input schemes, whose functions are asked below.
    game::controls::connect();
    auto& b = game::controls::buttons();
    auto focus = b.add("focus");
    focus->x = 100;
    focus->y = 50;
    focus->width = 40;
    focus->height = 20;
    EXPECT_TRUE(b.is_in(120, 60));
    // The button covers x from 100 to 140 and y from 50 to 70. The edges belong to it, so (100,
    // 70) is a hit and (99, 60) is not.
    EXPECT_TRUE(input_schemes::screen_controls_is_in(100, 70));
    EXPECT_FALSE(input_schemes::screen_controls_is_in(99, 60));
    focus->hold_handler(*focus, true);
    EXPECT_TRUE(focus->ui_pressing);
    EXPECT_EQ(input_schemes::screen_controls_holding(), 1);
    focus->hold_handler(*focus, false);
    EXPECT_EQ(input_schemes::screen_controls_holding(), 0);
    // A button that goes away while held is held no more.
    focus->hold_handler(*focus, true);
    // "focus" was not polled, so this update removes it, and its hold has to be taken out of the
    // count or the mouse would stay blocked.
    b.update();
    EXPECT_EQ(input_schemes::screen_controls_holding(), 0);
    // The release arrives after the button is gone. Its hold was already taken back, so the count
    // has to stay at 0 and not drop below.
    focus->hold_handler(*focus, false);
    EXPECT_EQ(input_schemes::screen_controls_holding(), 0);
}

}  // namespace
}  // namespace qv::test::ui
