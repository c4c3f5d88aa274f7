/*
 * Fills styles from short JSON texts and checks the colours, hue, swap timer, background panels
 * and side counts that come out. set() loads the values, update() moves the timer and the hue, and
 * compute_colors() derives the colours, so it has to run again after the swap time changes and
 * before get_color() or background() is read. Most tests use a Style object directly; the last one
 * uses the free functions, whose state belongs to the current Context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "compat/game20/style.hpp"
#include "compat/json_parser.hpp"
#include "context.hpp"

namespace qv::test {
namespace {

namespace s20 = qv::compat::game20::style;
using platform::Value;

Value parse(const char* json) { return qv::compat::json_parser::parse(json); }

TEST(Style20, WithoutColoursEveryPanelAndTheCapAreTransparentBlack) {
    s20::Style s;
    s.set(Value());
    s.compute_colors();
    EXPECT_EQ(s.get_color(1), (s20::Color{0, 0, 0, 0}));
    EXPECT_EQ(s.get_color(2), (s20::Color{0, 0, 0, 0}));
    EXPECT_EQ(s.get_main_color(), (s20::Color{255, 255, 255, 255}));
    EXPECT_EQ(s._3D_depth, 15);
}

TEST(Style20, TwoColoursSwapEveryHalfCycle) {
    s20::Style s;
    s.set(parse(R"({"max_swap_time": 100, "colors": [{"value": [1, 0, 0, 255], "pulse": [0, 0, 0, 0]},
                                                    {"value": [2, 0, 0, 255], "pulse": [0, 0, 0, 0]}]})"));
    // With a maximum of 100 the colours trade places at 50: at 49.5 the first is still 1, at
    // exactly 50 it is 2.
    for (auto [time, first] : {std::pair{0.0, 1.0}, {49.5, 1.0}, {50.0, 2.0}, {99.5, 2.0}}) {
        s.current_swap_time = time;
        s.compute_colors();
        EXPECT_EQ(s.get_color(1)[0], first) << time;
        // The two red values are 1 and 2, so 3 - first is the other one.
        EXPECT_EQ(s.get_color(2)[0], 3 - first) << time;
    }
    // From 99.5 this passes the maximum of 100; the timer restarts at 0 and does not keep the
    // excess.
    s.update(101, 1);
    EXPECT_EQ(s.current_swap_time, 0);
}

TEST(Style20, AnOffsetOfZeroGivesZeroBeforeThePulse) {
    s20::Style s;
    s.set(parse(R"({"hue_min": 0, "colors": [{"dynamic": true, "dynamic_offset": true, "offset": 0,
        "value": [10, 10, 10, 255], "pulse": [0, 0, 0, 0]}]})"));
    s.compute_colors();
    // Hue 0 is red (255, 0, 0): 255 / 0 is infinite and 0 / 0 not a number; both become 0.
    EXPECT_EQ(s.get_color(1), (s20::Color{0, 0, 0, 255}));
}

TEST(Style20, HueWrapsOrBouncesAtItsBounds) {
    s20::Style wrap;
    wrap.set(parse(R"({"hue_min": 10, "hue_max": 360, "hue_increment": 2})"));
    // 10 + 175 * 2 is exactly 360. The bound itself is still allowed; the step to 362 goes back to
    // the minimum.
    for (int i = 0; i < 175; ++i) wrap.update(1, 1);
    EXPECT_EQ(wrap.current_hue, 360);
    wrap.update(1, 1);
    EXPECT_EQ(wrap.current_hue, 10);

    s20::Style bounce;
    bounce.set(parse(R"({"hue_min": 0, "hue_max": 10, "hue_increment": 3, "hue_ping_pong": true})"));
    // The hue runs 3, 6, 9 and then 12, which is held at 10 while the increment changes sign.
    for (int i = 0; i < 4; ++i) bounce.update(1, 1);
    EXPECT_EQ(bounce.current_hue, 10);
    EXPECT_EQ(bounce.hue_increment, -3);
    bounce.hue_increment = 5;  // as s_setHueInc does: the next bound flips it again
    bounce.update(1, 1);
    EXPECT_EQ(bounce.hue_increment, -5);
}

TEST(Style20, SevenPanelsDarkenTheSeventhSixNone) {
    s20::Style s;
    // 140 is handy because the darkened panel, 140 / 1.4, is exactly 100.
    s.set(parse(R"({"colors": [{"value": [140, 140, 140, 255], "pulse": [0, 0, 0, 0]}]})"));
    s.compute_colors();
    std::vector<s20::Panel> panels;
    s.background(6, false, panels);
    ASSERT_EQ(panels.size(), 6u);
    for (const auto& p : panels) EXPECT_EQ(p.color[0], 140);
    // The same vector is passed again and ends with 7 panels, not 13, so background() replaces its
    // content.
    s.background(7, false, panels);
    ASSERT_EQ(panels.size(), 7u);
    EXPECT_EQ(panels[5].color[0], 140);
    // With an odd count the last panel would touch the first in the same shade, so it is darkened;
    // its alpha stays.
    EXPECT_EQ(panels[6].color[0], 100);
    EXPECT_EQ(panels[6].color[3], 255);
    // With true as the second argument the odd last panel is opaque black instead of darkened.
    s.background(7, true, panels);
    EXPECT_EQ(panels[6].color, (s20::Color{0, 0, 0, 255}));
}

TEST(Style20, SideCountsAsDrawingLoopsTakeThem) {
    // Fractions are cut off, and negative counts and NaN draw nothing. Huge values need the cap,
    // since converting a double outside the range of int is undefined in C++.
    const std::pair<double, int> cases[] = {{6.0, 6}, {2.9, 2}, {0.0, 0}, {-4.0, 0}, {std::nan(""), 0},
                                            {1e300, s20::max_drawn_sides},
                                            {std::numeric_limits<double>::infinity(), s20::max_drawn_sides}};
    for (auto [sides, n] : cases)
        EXPECT_EQ(s20::drawn_count(sides), n) << sides;
    // A depth that is not a number falls back to the default of 15.
    EXPECT_EQ(s20::depth_of(parse(R"({"3D_depth": "deep"})")), 15);
    EXPECT_EQ(s20::depth_of(parse(R"({"3D_depth": 4})")), 4);
}

TEST(Style20, ThePreviewInterfaceRunsInAThreadWithoutAWindow) {
    s20::Color main{}, cap{};
    // The colours are copied out, and join() comes before they are read, so the expectations run
    // on the main thread after the Context is gone.
    std::thread([&] {
        Context ctx;
        Context::Scope scope(ctx);
        s20::set(parse(R"({"hue_min": 120, "main": {"dynamic": true, "main": true},
            "colors": [{"value": [1, 2, 3, 4], "pulse": [0, 0, 0, 0]}, {"value": [5, 6, 7, 8], "pulse": [0, 0, 0, 0]}]})"),
                 true);
        s20::compute_colors();
        main = s20::get_main_color();
        cap = s20::get_color(2);
    }).join();
    // Hue 120 at full strength is pure green.
    EXPECT_EQ(main, (s20::Color{0, 255, 0, 255}));
    EXPECT_EQ(cap, (s20::Color{5, 6, 7, 8}));
}

}  // namespace
}  // namespace qv::test
