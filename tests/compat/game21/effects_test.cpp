// Pulse, beat pulse and radius, rotation, camera shake and flash of the 2.1 game.
#include <gtest/gtest.h>

#include <cmath>

#include "compat/numeric.hpp"
#include "compat/game21/beat_pulse.hpp"
#include "compat/game21/camera_shake.hpp"
#include "compat/game21/flash.hpp"
#include "compat/game21/pulse.hpp"
#include "compat/game21/random.hpp"
#include "compat/game21/rotation.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using qv::compat::numeric::float_round;

namespace {

// Every test starts from freshly reset status and level status, then sets only the fields it is
// about.
class Game21Effects : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::status::status st;
    g::level_status::level_status ls;
    void SetUp() override {
        st.reset_all_data();
        ls.reset(false);
    }
};

}  // namespace

TEST_F(Game21Effects, DefaultsKeepThePulseAndGiveTheRadius) {
    for (int i = 0; i < 100; ++i) {
        // The radius is the base times `pulse` / 75 plus the beat pulse. The last argument picks
        // the base: 72 when true, 75 when false, which explains both radii expected below.
        g::beat_pulse::update(st, ls, 0.25, 1, true);
        g::pulse::update(st, ls, 0.25, 1);
    }
    EXPECT_EQ(st.pulse, 75);
    EXPECT_EQ(st.radius, 72);
    EXPECT_EQ(g::pulse::get_zoom(st, ls, 0.8, true), 0.8);
    g::beat_pulse::update(st, ls, 0.25, 1, false);
    EXPECT_EQ(st.radius, 75);
}

TEST_F(Game21Effects, PulseIsRoundedToSinglePrecisionButItsDelayIsNot) {
    ls.pulse_speed = 0.1;
    // This multiplier gives a product that single precision can't hold exactly. With round numbers
    // the rounded and exact results would agree and the test would prove nothing.
    const double dm = 1.1;
    g::pulse::update(st, ls, 0.25, dm);
    const double exact = 75 + 0.1 * 0.25 * dm;
    EXPECT_EQ(st.pulse, float_round(exact));
    EXPECT_NE(st.pulse, exact);
    // The delay started at 0, so the pulse moved in this very tick, and the delay went on counting
    // below 0.
    EXPECT_EQ(st.pulse_delay, -(0.25 * dm));
    EXPECT_NE(st.pulse_delay, float_round(-(0.25 * dm)));
}

TEST_F(Game21Effects, PulseTurnsAtItsLimitsAndPausesAfterThePeak) {
    // At 0.25 per tick the pulse grows by 0.5 and shrinks by 0.25, so the way from 75 to 80 takes
    // 10 ticks and the way back 20.
    ls.pulse_speed = 2;
    ls.pulse_speed_r = 1;
    ls.pulse_delay_max = 1;
    ls.pulse_initial_delay = 0.5;
    g::pulse::init(st, ls);
    EXPECT_EQ(st.pulse_delay, 0.5);
    g::pulse::update(st, ls, 0.25, 1);  // 0.5 -> 0.25: still waiting
    g::pulse::update(st, ls, 0.25, 1);  // 0.25 -> 0
    EXPECT_EQ(st.pulse, 75);
    for (int i = 0; i < 10; ++i) g::pulse::update(st, ls, 0.25, 1);  // +0.5 per tick
    EXPECT_EQ(st.pulse, 80);
    EXPECT_EQ(st.pulse_direction, -1);
    EXPECT_EQ(st.pulse_delay, 1 - 0.25);  // the peak's pause, already counting
    // The remaining 0.75 lasts three ticks. The delay is checked before it is lowered, so the
    // pulse moves only on the tick that finds it at 0.
    for (int i = 0; i < 3; ++i) g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 80);
    g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 79.75);
    EXPECT_EQ(g::pulse::get_zoom(st, ls, 1, true), 1 / (79.75 / 75));
    EXPECT_EQ(g::pulse::get_zoom(st, ls, 1, false), 1);
    // One shrinking tick has already passed; 19 more complete the 20 * 0.25 = 5 down to the lower
    // limit.
    for (int i = 0; i < 19; ++i) g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 75);
    EXPECT_EQ(st.pulse_direction, 1);  // no pause at the lower limit
    g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 75.5);

    // Manual control freezes the delay as well as the pulse, so neither may change.
    ls.manual_pulse_control = true;
    const auto before = st.pulse_delay;
    g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 75.5);
    EXPECT_EQ(st.pulse_delay, before);
}

TEST_F(Game21Effects, PulseDirectionZeroShrinksForever) {
    ls.pulse_speed = 5;
    // Direction 0 uses the shrinking speed, 4 * 0.25 = 1 per tick. The lower limit doesn't stop
    // it: 100 ticks lead from 75 to -25.
    ls.pulse_speed_r = 4;
    st.pulse_direction = 0;
    for (int i = 0; i < 100; ++i) g::pulse::update(st, ls, 0.25, 1);
    EXPECT_EQ(st.pulse, 75 - 100);
    EXPECT_EQ(st.pulse_direction, 0);
}

TEST_F(Game21Effects, BeatPulseAndRadiusStayInDoublePrecision) {
    ls.beat_pulse_max = 10.1;
    ls.beat_pulse_delay_max = 2;
    ls.beat_pulse_speed_mult = 1.3;
    ls.beat_pulse_initial_delay = 0.25;
    g::beat_pulse::init(st, ls);
    st.pulse = 75.3;
    // The delay is still 0.25 when it is checked, so no beat fires, although this tick takes it
    // below 0.
    g::beat_pulse::update(st, ls, 0.25, 1.1, true);  // waiting: delay 0.25 -> 0.25 - 0.275
    EXPECT_EQ(st.beat_pulse, 0);
    EXPECT_EQ(st.radius, 72 * (75.3 / 75));
    // The beat is set to 10.1 and loses 2 * 0.25 * 1.1 * 1.3 = 0.715 in the same tick, leaving
    // about 9.385. The new delay of 2 isn't lowered until a later tick.
    g::beat_pulse::update(st, ls, 0.25, 1.1, true);  // fires and starts to decay at once
    const double beat = 10.1 - 2 * 0.25 * 1.1 * 1.3;
    EXPECT_EQ(st.beat_pulse, beat);
    EXPECT_NE(st.beat_pulse, float_round(beat));
    EXPECT_EQ(st.beat_pulse_delay, 2);
    const double radius = 72 * (75.3 / 75) + beat;
    EXPECT_EQ(st.radius, radius);
    EXPECT_NE(st.radius, float_round(radius));

    // Off: no beat, the base radius 75, still scaled by the pulse.
    g::beat_pulse::update(st, ls, 0.25, 1.1, false);
    EXPECT_EQ(st.beat_pulse, beat);
    EXPECT_EQ(st.radius, 75 * (75.3 / 75) + beat);
    // Manual control: the script's beat pulse is kept, the radius follows it.
    ls.manual_beat_pulse_control = true;
    st.beat_pulse = 3;
    g::beat_pulse::update(st, ls, 0.25, 1.1, true);
    EXPECT_EQ(st.radius, 72 * (75.3 / 75) + 3);
}

TEST_F(Game21Effects, RotationAndFastSpin) {
    struct Case {
        double speed, level_fast_spin, fast_spin, start, frametime, expected;
    };
    // The largest bonus, about 4.857, is added to the base turn of ten times the speed, with the
    // same sign. Speed 0.1 at full bonus for a frame time of 0.25 turns by (1 + 4.857) * 0.25, or
    // about 1.464.
    const double full = 17 / 3.5;
    const Case cases[] = {
        {-0.2, 0, 0, 1, 1, 359},                      // wraps below 0
        {0.1, 0, 0, 359.5, 1, 0.5},                  // wraps above 360
        {0.1, 0, 5, 0, 0.25, (1 + full) * 0.25},      // level fast spin 0: the full bonus
        {-0.1, 0, 5, 100, 0.25, 100 + (-1 - full) * 0.25},
        {0, 0, 5, 10, 0.25, 10},                      // speed 0 gains nothing
        {0.1, 20, 10, 0, 1, 1 + (0.5 / 3.5) * 17},    // smootherstep of a half is a half
    };
    for (const auto& c : cases) {
        ls.rotation_speed = c.speed;
        ls.fast_spin = c.level_fast_spin;
        st.fast_spin = c.fast_spin;
        double rot = c.start;
        g::rotation::update(rot, st, ls, c.frametime);
        EXPECT_DOUBLE_EQ(rot, c.expected) << c.speed << " " << c.fast_spin;
        // The fast spin counts down by the frame time only while above 0, and does so even at
        // speed 0, where it adds no turn.
        EXPECT_EQ(st.fast_spin, c.fast_spin > 0 ? c.fast_spin - c.frametime : c.fast_spin);
    }
    // Inputs outside the two edges are clamped, so the results stay between 0 and 1.
    EXPECT_EQ(g::rotation::smootherstep(0, 1, -1), 0);
    EXPECT_EQ(g::rotation::smootherstep(0, 1, 2), 1);
    EXPECT_EQ(g::rotation::apply(30), -30);
}

TEST_F(Game21Effects, DeathShakeDrawsTwoSimulationValuesPerTick) {
    g::random::Generator generator;
    generator.set_seed(1234.0);
    // A second generator with the same seed repeats the expected draws, so equal states at the end
    // prove that exactly two values were taken per tick.
    g::random::Generator reference;
    reference.set_seed(1234.0);
    g::camera_shake::Offset offset{0, 0};
    g::camera_shake::start(st, 1);
    EXPECT_EQ(st.camera_shake, 45);
    int ticks = 0;
    while (st.camera_shake > 0) {
        g::camera_shake::update(offset, st, generator, 0.25);
        ++ticks;
        // The range is read after the update, because the shake is lowered before drawing. The
        // first tick draws between -44.75 and 44.75, and tick 180 still draws at a shake of 0.
        const double i = st.camera_shake;
        const double x = reference.get_real(-i, i);
        const double y = reference.get_real(-i, i);
        EXPECT_EQ(offset, (g::camera_shake::Offset{x, y}));
    }
    EXPECT_EQ(ticks, 180);
    EXPECT_EQ(generator.state(), reference.state());
    // With no shake left the offset goes back to zero and the generator isn't touched. An extra
    // draw would shift every later value of the simulation.
    g::camera_shake::update(offset, st, generator, 0.25);
    EXPECT_EQ(offset, (g::camera_shake::Offset{0, 0}));
    EXPECT_EQ(generator.state(), reference.state());

    // The tick on which the shake falls below 0 still draws, between i and -i.
    st.camera_shake = 0.1;
    g::camera_shake::update(offset, st, generator, 0.25);
    EXPECT_EQ(st.camera_shake, 0.1 - 0.25);
    const double i = 0.1 - 0.25;
    EXPECT_EQ(offset[0], reference.get_real(-i, i));
}

TEST_F(Game21Effects, LevelShakeUsesOnlyTheVisualGenerator) {
    const g::camera_shake::Offset none{0, 0};
    ls.camera_shake = 4;
    // A draw from 0 to 1 is stretched to the range from -4 to 4: 0.75 gives (2 * 0.75 - 1) * 4 =
    // 2, and 0.25 gives -2.
    double draws[] = {0.75, 0.25};
    int n = 0;
    auto o = g::camera_shake::apply(none, st, ls, [&] { return draws[n++ % 2]; });
    EXPECT_EQ(o, (g::camera_shake::Offset{2, -2}));
    for (int k = 0; k < 50; ++k) {
        o = g::camera_shake::apply(none, st, ls);
        EXPECT_LE(std::abs(o[0]), 4);
        EXPECT_LE(std::abs(o[1]), 4);
    }
    // The death offset comes first, the level shake on top while alive.
    o = g::camera_shake::apply({1, -1}, st, ls, [] { return 0.5; });
    EXPECT_EQ(o, (g::camera_shake::Offset{1, -1}));
    // After death the level shake no longer adds anything, even though its strength is still 4.
    st.has_died = true;
    EXPECT_EQ(g::camera_shake::apply(none, st, ls), (g::camera_shake::Offset{0, 0}));
}

TEST_F(Game21Effects, FlashFadesOver340Ticks) {
    g::flash::Color color{0, 0, 0, 0};
    g::flash::init(color);
    EXPECT_EQ(color, (g::flash::Color{255, 255, 255, 0}));
    EXPECT_FALSE(g::flash::draw(color, true, 1, 1024, 768));
    color = {10, 20, 30, 0};
    // The colour set just before must be overwritten with white, as the check after the fade
    // shows.
    g::flash::start_white(color, st);
    int ticks = 0;
    while (st.flash_effect > 0) {
        g::flash::update(color, st, 0.25);
        ++ticks;
    }
    EXPECT_EQ(ticks, 340);
    EXPECT_EQ(color, (g::flash::Color{255, 255, 255, 0}));

    // A script value above 255 shows as 255.
    st.flash_effect = 400;
    g::flash::update(color, st, 0.25);
    EXPECT_EQ(color[3], 255);
    // The rectangle grows as the zoom shrinks, 1024 / 0.5 = 2048 by 768 / 0.5 = 1536, and its
    // colour is scaled from 255 down to 1.
    auto rect = g::flash::draw(color, true, 0.5, 1024, 768);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width, 2048);
    EXPECT_EQ(rect->height, 1536);
    EXPECT_EQ(rect->color, (g::flash::Color{1, 1, 1, 1}));
    EXPECT_FALSE(g::flash::draw(color, false, 0.5, 1024, 768));
}
