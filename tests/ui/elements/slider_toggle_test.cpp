// Slider and toggle behaviour: fractional stops, keys at the ends, the stop nearest the
// pointer whatever the padding, the drag and its release, the wheel only on the served screen,
// a zero step size; the toggle's click and its handler's result. Drawn: the disabled dimming.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics.hpp"
#include "ui.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/slider.hpp"
#include "ui/elements/toggle.hpp"
#include "ui/keyboard_navigation.hpp"

namespace {

using namespace qv::test::ui;
namespace slider = qv::ui::elements::slider;
namespace toggle = qv::ui::elements::toggle;
namespace kn = qv::ui::keyboard_navigation;
namespace gfx = qv::platform::graphics;
using qv::platform::Value;

// The values of a mouse event: the position, then button 1. Moves are sent with the same three.
nd::Args at(double x, double y) { return {Value(x), Value(y), Value(1)}; }
nd::Args key(const char* k) { return {Value(k)}; }

class Slider : public ElementsTest {
protected:
    std::vector<double> calls;
    slider::SliderPtr make(slider::options o) {
        o.change_handler = [this](double s) { calls.push_back(s); };
        auto s = slider::create(o);
        s->calculate_layout(10000, 1000);
        // Clears the drawing transform, so that event positions count from the slider's top left
        // corner.
        gfx::origin();
        return s;
    }
};

TEST_F(Slider, FractionalEndIsAnExactStop) {
    slider::options o;
    // The states run from 0 to steps - 1, here 194.2, and the end need not be a whole number.
    o.steps = 195.2;
    o.step_size = 200 / 195.2;
    o.initial_state = 34;
    auto s = make(o);
    EXPECT_TRUE(s->selectable);
    kn::select_element(s);
    s->set(194);
    struct Step {
        const char* key;
        bool consumed;
        double state;
    };
    // From 194 a step right would be 195 and is held at 194.2. A second press there changes
    // nothing and is not consumed, so it is left for others to use. Left counts from the end
    // itself: 194.2 - 1 is 193.2, not 194.
    for (const Step& st : {Step{"ui_right", true, 194.2}, Step{"ui_right", false, 194.2}, Step{"ui_left", true, 193.2},
                           Step{"ui_up", false, 193.2}}) {
        EXPECT_EQ(s->process_event("customkeydown", key(st.key)), st.consumed) << st.key;
        EXPECT_NEAR(s->state, st.state, 1e-9) << st.key;
    }
    EXPECT_EQ(calls.size(), 3u);  // set, right, left
    // The padding of 8 on both sides, the way between the first and last stop, and the knob's 32
    // pixels.
    EXPECT_EQ(s->width, 16 + 194.2 * 200 / 195.2 + 32);
}

TEST_F(Slider, KeysOnlyWhileSelected) {
    auto s = make({});
    EXPECT_FALSE(s->process_event("customkeydown", key("ui_right")));
    kn::select_element(s);
    EXPECT_TRUE(s->process_event("customkeyrepeat", key("ui_right")));
    EXPECT_EQ(s->state, 1);
    EXPECT_FALSE(s->process_event("customkeydown", key("ui_left")) && s->state != 0);
    EXPECT_EQ(s->state, 0);
}

TEST_F(Slider, PressGoesToTheNearestStopWhateverThePadding) {
    for (double padding : {0.0, 8.0, 13.0}) {
        for (double k : {0.0, 1.0, 2.0}) {
            slider::options o;
            o.style = nd::Style{{"padding", padding}};
            o.steps = 3;
            auto s = make(o);
            s->state = k == 0 ? 2 : 0;  // start elsewhere
            // The first knob centre lies one radius of 16 inside the padding and the others follow
            // 40 apart: for padding 13 and stop 2 that is 13 + 16 + 80 = 109.
            const double centre = padding + 16 + k * 40;
            s->process_event("mousepressed", at(centre, padding + 16));
            EXPECT_EQ(s->state, k) << padding << " " << k;
            // 19 pixels off the centre still rounds to the same stop.
            s->process_event("mousemoved", at(centre + 19, padding + 16));
            EXPECT_EQ(s->state, k) << padding << " " << k;
            s->process_event("mousereleased", at(centre, padding + 16));
            EXPECT_FALSE(s->grabbed);
        }
    }
}

TEST_F(Slider, DragStopsAtTheEndsAndTheReleaseReportsOnceMore) {
    auto s = make({});  // stops 0 to 2, 40 apart, knob centres at 24, 64, 104
    s->state = 1;
    s->process_event("mousepressed", at(9, 20));  // the far left of the track
    EXPECT_TRUE(s->grabbed);
    EXPECT_EQ(s->state, 0);
    EXPECT_EQ(qv::ui::get_grabbed(), s);
    EXPECT_TRUE(s->selected);
    s->process_event("mousemoved", at(500, 20));
    EXPECT_EQ(s->state, 2);
    // The state is already at the end, so this move adds no call. The release does report it
    // again, which tells a handler that the drag is over.
    s->process_event("mousemoved", at(600, 20));
    EXPECT_EQ(calls, (std::vector<double>{0, 2}));
    EXPECT_TRUE(s->process_event("mousereleased", at(600, 20)));
    EXPECT_EQ(calls, (std::vector<double>{0, 2, 2}));
    EXPECT_EQ(qv::ui::get_grabbed(), nullptr);
    // Moving without a grab does nothing.
    s->process_event("mousemoved", at(9, 20));
    EXPECT_EQ(s->state, 2);
}

TEST_F(Slider, WheelOnlyOnTheServedScreen) {
    auto s = make({});
    s->state = 1;
    // Puts the pointer over the slider, so that the screen is the only thing the first wheel event
    // lacks.
    s->process_event("mousemoved", at(30, 20));
    EXPECT_FALSE(s->process_event("wheelmoved", {Value(0), Value(1)}));
    EXPECT_EQ(s->state, 1);
    kn::set_screen(s);
    EXPECT_TRUE(s->process_event("wheelmoved", {Value(0), Value(1)}));  // up: left
    EXPECT_EQ(s->state, 0);
    EXPECT_TRUE(s->selected);
    s->process_event("mousemoved", at(3000, 20));
    // Wheel down would go right to 1, so a state still at 0 shows that the event was ignored with
    // the pointer elsewhere.
    EXPECT_FALSE(s->process_event("wheelmoved", {Value(0), Value(-1)}));
    EXPECT_EQ(s->state, 0);
}

TEST_F(Slider, ZeroStepSizeNeverMakesTheStateInvalid) {
    slider::options o;
    o.step_size = 0;
    o.initial_state = 1;
    auto s = make(o);
    // x 16 is 8 pixels left of the first knob centre at 24. Divided by a step size of 0 that
    // offset is infinite, and at the centre itself it would be no number at all, so neither may
    // reach the state.
    s->process_event("mousepressed", at(16, 16));
    s->process_event("mousemoved", at(40, 16));
    s->process_event("mousemoved", at(-40, 16));
    EXPECT_EQ(s->state, 1);
    EXPECT_TRUE(std::isfinite(s->position->read()));
    s->process_event("mousereleased", at(16, 16));
    // The one call is the report at the release; the press and the moves left the state as it was.
    EXPECT_EQ(calls, (std::vector<double>{1}));
}

TEST_F(Slider, SetWithTheCurrentValueCallsNothing) {
    auto s = make({});
    s->set(0);
    EXPECT_TRUE(calls.empty());
    s->set(2);
    EXPECT_EQ(calls, (std::vector<double>{2}));
    // The state changes at once, while the position follows over time and ends exactly on the
    // target.
    EXPECT_EQ(s->position->read(), 0);  // animated
    qv::ui::anim::signal::update(0);
    qv::ui::anim::signal::update(0.2);
    EXPECT_EQ(s->position->read(), 2);
}

class Toggle : public ElementsTest {};

TEST_F(Toggle, ClickSwitchesAndTheHandlerDecidesThePropagation) {
    for (bool stop : {false, true}) {
        std::vector<bool> calls;
        toggle::options o;
        // If this handler stayed in place, process_event would return true in the round where stop
        // is false.
        o.click_handler = [](auto&) { return true; };  // replaced
        o.change_handler = [&](bool s) {
            calls.push_back(s);
            return stop;
        };
        auto t = toggle::create(o);
        EXPECT_TRUE(t->selectable);
        EXPECT_EQ(t->calculate_layout(500, 500), (std::pair<double, double>{64 + 16, 32 + 16}));
        gfx::origin();
        // The result is what the change handler returned. The state switches either way; only the
        // event's further path depends on it.
        EXPECT_EQ(t->process_event("mousereleased", at(20, 20)), stop);
        EXPECT_TRUE(t->state);
        EXPECT_TRUE(t->selected);
        EXPECT_EQ(t->process_event("customkeydown", key("ui_click")), stop);
        EXPECT_FALSE(t->state);
        EXPECT_EQ(calls, (std::vector<bool>{true, false}));
        // The toggle is already off, so the handler is not called and the result is false, even in
        // the round where the handler would return true.
        EXPECT_FALSE(t->set(false));
        EXPECT_EQ(calls.size(), 2u);
    }
}

TEST_F(Toggle, KnobOffsetFollowsTheState) {
    toggle::options o;
    o.initial_state = true;
    o.radius = 10;
    auto t = toggle::create(o);
    // The knob starts in its place without an animation. Switched on, it is offset by twice the
    // radius.
    EXPECT_EQ(t->state_indicator_offset->read(), 20);
    t->set(false);
    qv::ui::anim::signal::update(0);
    qv::ui::anim::signal::update(0.2);
    EXPECT_EQ(t->state_indicator_offset->read(), 0);
}

class SliderDraw : public ElementsDrawTest {};

TEST_F(SliderDraw, DisabledSliderAtHalfBrightness) {
    for (bool disabled : {false, true}) {
        slider::options o;
        o.style = nd::Style{{"padding", 0.0}, {"color", nd::Color{1, 1, 1, 1}}, {"disabled", disabled}};
        auto s = slider::create(o);
        s->calculate_layout(500, 500);
        frame(*s);
        // The track is drawn at half the knob's brightness, and disabling halves both: 255 becomes
        // 128 and 128 becomes 64. The tolerance of 2 allows for rounding.
        const int knob = disabled ? 128 : 255, track = disabled ? 64 : 128;
        // Here at gives the colour of a drawn pixel, not the values of a mouse event. With no
        // padding the first knob's centre is at (16, 16).
        auto k = at(16, 16);
        EXPECT_NEAR(k[0], knob, 2) << disabled;
        EXPECT_NEAR(k[2], knob, 2) << disabled;
        auto t = at(60, 16);  // on the track between the stops
        EXPECT_NEAR(t[1], track, 2) << disabled;
        EXPECT_EQ(at(60, 2), (std::array<int, 3>{0, 0, 0}));  // above the track
    }
}

}  // namespace
