// The UI runtime: screens, the GUI-scale fitting, and the routing of events (grab, extra
// element, navigation), without a window.
#include <gtest/gtest.h>

#include "config.hpp"
#include "settings_fixture.hpp"
#include "ui.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace ui = qv::ui;
namespace config = qv::config;
using qv::platform::Value;

// A root that is always as large as it was made, times its scale, and records the scales.
class big_root : public nd::ui_node {
public:
    // w and h are the size at scale 1. Both stay public so that a test can resize the root between
    // layouts.
    big_root(double w, double h) : w(w), h(h) {}
    // Ignores the available size except to record it, so a root that is too large can only be made
    // to fit through a lower scale. At scale 0.5 a root made as 1000 by 10 reports 500 by 5.
    std::pair<double, double> calculate_layout(double aw, double ah) override {
        last_available_width = aw;
        last_available_height = ah;
        width = w * scale_;
        height = h * scale_;
        changed = false;
        return {width, height};
    }
    void draw(const nd::View*) override {}
    bool process_event(const std::string&, const nd::Args&) override { return false; }
    void set_style(const nd::Style&) override {}
    // Records the scale of each call, even one equal to the current scale, so a test can check the
    // whole series tried during a layout and not just the last value.
    void set_scale(double s) override {
        scales.push_back(s);
        change(scale_, s);
    }
    double w, h;
    std::vector<double> scales;
};

class UiRuntime : public qv::test::SettingsTest {
protected:
    // At this default size the area-based scale is 1, so tests that leave the window alone see
    // gui_scale unchanged.
    std::pair<double, double> window{1920, 1080};
    bool running = false;
    std::pair<double, double> game_size{0, 0}, game_pos{0, 0};
    std::vector<std::string> game_events;

    void SetUp() override {
        SettingsTest::SetUp();
        // The callbacks capture this and read the fields when called, so a test changes the window
        // or the game state by assigning a field. A changed size reaches the layout with the next
        // resize event or scale change handler.
        ui::Environment env;
        env.is_running = [this] { return running; };
        env.window_size = [this] { return window; };
        env.game_dimensions = [this] { return game_size; };
        env.game_position = [this] { return game_pos; };
        // Keeps the event name and its first argument as one string, such as "customkeyup ui_up".
        // It reads a[0] unchecked, so an event sent to the game must carry at least one argument,
        // and that a string.
        env.game_process_event = [this](const std::string& n, const nd::Args& a) {
            game_events.push_back(n + " " + a[0].as_string());
        };
        ui::set_environment(env);
        ui::load();
    }

    // The factory hands out the root made by the caller, and the same pointer is returned with its
    // concrete type, so a test can inspect the very node that the UI lays out.
    template <class T>
    std::shared_ptr<T> open(const std::string& name, std::shared_ptr<T> root) {
        ui::register_screen(name, [root] { return root; });
        ui::open_screen(name);
        return root;
    }
};

// The expected scale is the smaller of width / 1920 and height / 1080: 1280x720 gives 0.667 on
// both sides, while 960x1080 gives min(0.5, 1) = 0.5. The root is 1 by 1, so it fits at each scale
// and no lowering interferes.
TEST_F(UiRuntime, AreaBasedScaleMeansTheScaleAt1920x1080) {
    struct Case {
        double w, h, scale;
    };
    const Case cases[] = {{1280, 720, 0.6666666666666666}, {3840, 2160, 2}, {960, 1080, 0.5}, {1920, 1080, 1}};
    config::set("area_based_gui_scale", Value(true));
    auto root = open("s", std::make_shared<big_root>(1, 1));
    for (const auto& c : cases) {
        window = {c.w, c.h};
        ui::process_event("resize");
        EXPECT_EQ(root->scale(), c.scale) << c.w << "x" << c.h;
    }
    // With the area-based setting off, gui_scale is used directly. The window is still 1920x1080
    // from the last case.
    config::set("area_based_gui_scale", Value(false));
    config::set("gui_scale", Value(1.5));
    ui::process_event("resize");
    EXPECT_EQ(root->scale(), 1.5);
}

// The root is 1000 wide in a window of 100, so the scale has to fall to about 0.1. The values are
// compared exactly, which ties the test to repeated subtraction of 0.1 with its rounding.
TEST_F(UiRuntime, TooLargeLayoutsLowerTheScaleByRepeatedSubtraction) {
    window = {100, 100};
    auto root = open("s", std::make_shared<big_root>(1000, 10));
    ASSERT_GE(root->scales.size(), 2u);
    EXPECT_EQ(root->scales[0], 1);
    EXPECT_EQ(root->scales[1], 0.9);
    EXPECT_EQ(root->scales[2], 0.8);
    // Three subtractions in a row leave this value rather than 0.7. Computing the scale as a
    // multiple of 0.1 would change the last digits and fail here.
    EXPECT_EQ(root->scales[3], 0.7000000000000001);
    EXPECT_EQ(root->scales.back(), 0.10000000000000014);

    config::set("gui_scale", Value(2.0));
    root->scales.clear();
    ui::process_event("resize");
    EXPECT_EQ(root->scales.front(), 2);
    // At this scale the root is still 200 wide in a window of 100. One more subtraction would give
    // a value just under 0.1, and no such scale is expected, so the lowering ends with a layout
    // that is still too large.
    EXPECT_EQ(root->scales.back(), 0.19999999999999937);
    for (double s : root->scales) EXPECT_LE(s, 2);

    // Fitting at 1 needs no lowering.
    root->w = 50;
    root->scales.clear();
    config::set("gui_scale", Value(1.0));
    ui::process_event("resize");
    EXPECT_EQ(root->scales, std::vector<double>{1});
}

// While a game runs, its size replaces the window's as the available area, and its position ends
// up in e and f, the translation of the root's transform.
TEST_F(UiRuntime, PlayedGameLaysTheScreenOutInItsAreaAtItsOffset) {
    auto e = fixed(10, 10);
    auto root = open("s", make_line("column", {e}));
    running = true;
    game_size = {960, 540};
    game_pos = {160, 90};
    EXPECT_EQ(ui::get_dimensions(), std::make_pair(960.0, 540.0));
    ui::process_event("resize");
    EXPECT_EQ(root->last_available_width, 960);
    EXPECT_EQ(root->_transform.e, 160);
    EXPECT_EQ(root->_transform.f, 90);
    // game_size and game_pos keep their values here, so the return to 1920 and offset 0 shows that
    // is_running alone decides which area counts.
    running = false;
    ui::process_event("resize");
    EXPECT_EQ(root->last_available_width, 1920);
    EXPECT_EQ(root->_transform.e, 0);
}

// The factory counts its calls. Opening the screen a second time must give the same node without
// another call, so a screen keeps its state while a different one is shown.
TEST_F(UiRuntime, ScreensAreBuiltOnceAndUnknownNamesFail) {
    int built = 0;
    ui::register_screen("once", [&] {
        ++built;
        return make_line("column", {});
    });
    ui::open_screen("once");
    auto first = ui::get_screen();
    ui::open_screen("loading");
    EXPECT_NE(ui::get_screen(), first);
    ui::open_screen("once");
    EXPECT_EQ(ui::get_screen(), first);
    EXPECT_EQ(built, 1);
    // Keyboard navigation holds a screen of its own, which has to follow the one that is opened.
    EXPECT_EQ(qv::ui::keyboard_navigation::get_screen(), first);
    for (const char* name : {"levelselect", "game"}) EXPECT_NO_THROW(ui::open_screen(name));
    try {
        ui::open_screen("nowhere");
        // Reached only if open_screen did not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const ui::Error& e) {
        EXPECT_STREQ(e.what(), "module 'ui.screens.nowhere' not found");
    }
}

// A counting element: how many events reached it.
class counter : public fixed_element {
public:
    using fixed_element::fixed_element;
    // Counts calls, whether or not the event hits the element, then passes the event on so that
    // the local mouse position is still worked out.
    bool process_event(const std::string& name, const nd::Args& args) override {
        ++events;
        return fixed_element::process_event(name, args);
    }
    int events = 0;
};

// Sends the same release first through the tree and then straight to the grabbed node. Both must
// yield the same local position, so the grabbed route has to apply the transforms of the node's
// parents too.
TEST_F(UiRuntime, GrabbedNodeAloneGetsTheReleaseAtTheUsualLocalPosition) {
    auto target = el::create<counter>(20, 20);
    auto other = el::create<counter>(20, 20);
    auto mid = make_line("row", {other, target});
    auto root = open("s", make_line("column", {mid}));
    mid->transform.scaling.x->set_immediate_value(2);
    mid->transform.scaling.y->set_immediate_value(2);
    mid->transform.translation.x->set_immediate_value(30);
    // Written after the screen is opened, and no resize follows, because a resize sets e and f
    // itself.
    root->_transform = nd::Transform{1, 0, 0, 1, 5, 7};
    const nd::Args release{Value(120.0), Value(60.0), Value(1)};

    ui::process_event("mousereleased", release);
    const double lx = target->local_mouse_x, ly = target->local_mouse_y;
    // Undoes the transforms from the outside in: the root's offset 5, the row's translation 30,
    // its scaling 2, then the target's start at 36 in the row. That makes 85 / 2 - 36 = 6.5.
    EXPECT_EQ(lx, (120 - 5 - 30) / 2.0 - 36);
    EXPECT_EQ(ly, (60 - 7) / 2.0);
    // Cleared so that the checks below cannot pass on values left by the first release.
    target->local_mouse_x = target->local_mouse_y = 0;
    target->events = other->events = 0;

    ui::set_grabbed(target);
    ui::process_event("mousereleased", release);
    EXPECT_EQ(target->events, 1);
    EXPECT_EQ(other->events, 0);
    EXPECT_EQ(target->local_mouse_x, lx);
    EXPECT_EQ(target->local_mouse_y, ly);
    // The release also ends the grab, so the next one takes the usual way through the tree and
    // reaches the other element again.
    EXPECT_EQ(ui::get_grabbed(), nullptr);
    ui::process_event("mousereleased", release);
    EXPECT_EQ(other->events, 1);
}

TEST_F(UiRuntime, ExtraElementThatStopsHidesTheEventFromAll) {
    auto seen = el::create<counter>(20, 20);
    open("s", make_line("column", {seen}));
    el::options o;
    o.click_handler = [](el::element&) { return true; };
    auto extra = el::create<counter>(2000, 2000, o);
    // The extra element is not part of the screen's tree, so the test lays it out itself. At 2000
    // by 2000 it covers the point (1, 1), and its click handler returns true to stop the release.
    extra->calculate_layout(5000, 5000);
    ui::set_extra_element(extra);
    ui::set_grabbed(seen);
    ui::process_event("mousereleased", {Value(1.0), Value(1.0), Value(1)});
    EXPECT_EQ(extra->events, 1);
    EXPECT_EQ(seen->events, 0);
    // The stopped release did not get as far as the grab, so the grab remains. The mouse move is
    // not stopped, and it reaches the grabbed node.
    EXPECT_EQ(ui::get_grabbed(), seen);
    ui::process_event("mousemoved", {Value(1.0), Value(1.0)});
    EXPECT_EQ(seen->events, 1);
    ui::set_extra_element(nullptr);
}

// The overlay's return value decides: true ends the event there, false lets it go on to
// navigation. With nothing selected yet, ui_down then picks the first selectable element.
TEST_F(UiRuntime, OverlaysConsumeBeforeTheScreenAndNavigation) {
    el::options o;
    o.selectable = true;
    auto a = fixed(10, 10, o), b = fixed(10, 10, o);
    open("s", make_line("column", {a, b}));
    bool consume = true;
    std::vector<std::string> overlay_events;
    ui::Overlays ov;
    ov.process_event = [&](const std::string& n, const nd::Args&) {
        overlay_events.push_back(n);
        return consume;
    };
    ui::set_overlays(ov);
    ui::process_event("customkeydown", {Value("ui_down")});
    EXPECT_EQ(qv::ui::keyboard_navigation::get_selected_element(), nullptr);
    consume = false;
    ui::process_event("customkeydown", {Value("ui_down")});
    EXPECT_EQ(qv::ui::keyboard_navigation::get_selected_element(), a);
    EXPECT_EQ(overlay_events.size(), 2u);
}

TEST_F(UiRuntime, ScaleSettingsRelayoutButNotWhileANodeIsGrabbed) {
    auto root = open("s", std::make_shared<big_root>(10, 10));
    config::set("gui_scale", Value(1.5));
    auto grabbed = fixed(1, 1);
    ui::set_grabbed(grabbed);
    // Setting the value does not lay anything out by itself; the change handler does. During a
    // grab it returns false and leaves the scale at 1, so the layout does not shift under a node
    // being dragged.
    EXPECT_FALSE(config::run_change_handler("gui_scale", Value(1.5)));
    EXPECT_EQ(root->scale(), 1);
    ui::set_grabbed(nullptr);
    EXPECT_TRUE(config::run_change_handler("gui_scale", Value(1.5)));
    EXPECT_EQ(root->scale(), 1.5);
    config::set("area_based_gui_scale", Value(true));
    window = {960, 540};
    EXPECT_TRUE(config::run_change_handler("area_based_gui_scale", Value(true)));
    // The two settings multiply: 960x540 gives 0.5, times the gui_scale of 1.5 makes 0.75.
    EXPECT_EQ(root->scale(), 0.75);
}

TEST_F(UiRuntime, KeyEdgesGoToTheUiThenTheGame) {
    el::options o;
    o.selectable = true;
    auto a = fixed(10, 10, o);
    open("s", make_line("column", {a}));
    // No key was pressed before this first update, so the nine events that reach the game are
    // key-ups, from ui_up first to restart last.
    ui::update(1.0 / 60);
    EXPECT_EQ(game_events.size(), 9u);
    EXPECT_EQ(game_events[0], "customkeyup ui_up");
    EXPECT_EQ(game_events[8], "customkeyup restart");
}

}  // namespace
