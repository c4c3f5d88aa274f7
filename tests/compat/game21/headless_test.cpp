// Drawing (and the visual random source it uses) must not change a single simulated value: a run
// that draws every frame and a headless run end in the same state, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compat/game21/beat_pulse.hpp"
#include "compat/game21/camera_shake.hpp"
#include "compat/game21/flash.hpp"
#include "compat/game21/pseudo3d.hpp"
#include "compat/game21/pulse.hpp"
#include "compat/game21/random.hpp"
#include "compat/game21/rotation.hpp"
#include "compat/game21/style.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;

namespace {

// What a run leaves behind for comparison: the whole status, plus the values kept outside it,
// namely the rotation, the random generator's state and the style's colours and hue.
struct Outcome {
    g::status::status st;
    double rotation;
    std::uint64_t generator;
    g::style::Color main, cap;
    double hue, hue_increment;
};

// Plays the same 3000 ticks from the same settings and seed. `draw` adds nothing but the block of
// drawing calls at the end of a tick, so a difference between two outcomes points to that block.
Outcome run(bool draw) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    g::level_status::level_status ls;
    ls.reset(false);
    ls.pulse_speed = 0.37;
    ls.pulse_speed_r = 0.21;
    ls.pulse_delay_max = 3.3;
    ls.beat_pulse_max = 9.5;
    ls.beat_pulse_delay_max = 17;
    ls.rotation_speed = 0.13;
    ls.fast_spin = 40;
    ls.camera_shake = 3;  // the level's shake: only seen
    g::status::status st;
    st.reset_all_data();
    st.fast_spin = 40;
    g::style_data::StyleData sd;
    sd.hue_increment = 1.3;
    sd.hue_ping_pong = true;
    sd.hue_max = 50;
    sd.main.dynamic = true;
    sd.colors.resize(3);
    g::style::Style& style = g::style::instance();
    style.select(std::make_shared<const g::style_data::StyleData>(sd));
    style.compute_colors();
    g::flash::Color flash_color{};
    g::flash::init(flash_color);
    double rotation = 0;
    g::pseudo3d::Pseudo3D layers;
    layers.init(&rotation);
    // Both runs start the generator from this seed; without that, comparing its final state would
    // show nothing about drawing.
    g::random::set_seed(424242.0);
    g::pulse::init(st, ls);
    g::beat_pulse::init(st, ls);

    for (int tick = 0; tick < 3000; ++tick) {
        const double ft = 0.25;
        g::flash::update(flash_color, st, ft);
        style.compute_colors();
        if (!st.has_died) {
            g::beat_pulse::update(st, ls, ft, std::pow(1.3, 0.12), true);
            g::pulse::update(st, ls, ft, std::pow(1.3, 0.12));
            style.update(ft, std::pow(1.3, 0.8));
            // Death falls in tick 2000, after that tick's pulse and style updates. The remaining
            // 999 ticks take the other branch, and the shake and flash started here give the
            // drawing calls running effects to read.
            if (tick == 2000) {
                st.has_died = true;
                g::camera_shake::start(st, 1);
                g::flash::start_white(flash_color, st);
            }
        } else {
            // The spin dies away by one percent a tick: over 999 ticks this factor alone leaves
            // about 0.00004 of the speed.
            ls.rotation_speed *= 0.99;
        }
        layers.update(st, style.fields, ft);
        g::rotation::update(rotation, st, ls, ft);
        g::camera_shake::update(st, ft);
        // Feeds the simulated values into the generator, so a drift in one of them can show in its
        // final state too. The flag is already set in tick 2000, so the last advance is in tick
        // 1999.
        if (!st.has_died) {
            for (double v : {st.pulse, st.pulse3D, st.fast_spin, st.flash_effect, ls.rotation_speed}) {
                g::random::advance(std::abs(v));
            }
        }
        // Four ticks of 0.25 make one drawn frame, 750 in the whole run. The results are discarded
        // because the test is after side effects.
        if (draw && tick % 4 == 0) {
            g::pseudo3d::Settings s;
            (void)g::pulse::get_zoom(st, ls, 1, true);
            (void)g::camera_shake::apply(st, ls);
            (void)layers.apply_skew(st, style.fields, s);
            style.draw_background(ls.sides, true, false);
            layers.draw(style, s, false);
            (void)g::camera_shake::apply(st, ls);
            (void)g::flash::draw(flash_color, true, 1, 1024, 768);
        }
    }
    return {st, rotation, g::random::instance().state(), style.get_main_color(), style.get_cap_color_result(),
            style.current_hue(), style.fields.hue_increment};
}

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 count as different, while a
// NaN matches another with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Game21Headless, DrawingChangesNoSimulatedValue) {
    const Outcome drawn = run(true);
    const Outcome headless = run(false);
    EXPECT_EQ(drawn.generator, headless.generator);
    EXPECT_TRUE(same_bits(drawn.rotation, headless.rotation));
    // Both arrays must list the same fields in the same order, since they are compared by
    // position. The index printed on failure tells which field differs.
    const double* a[] = {&drawn.st.pulse, &drawn.st.pulse_direction, &drawn.st.pulse_delay, &drawn.st.beat_pulse,
                         &drawn.st.beat_pulse_delay, &drawn.st.pulse3D, &drawn.st.pulse3D_direction,
                         &drawn.st.flash_effect, &drawn.st.radius, &drawn.st.fast_spin, &drawn.st.camera_shake,
                         &drawn.hue, &drawn.hue_increment};
    const double* b[] = {&headless.st.pulse, &headless.st.pulse_direction, &headless.st.pulse_delay,
                         &headless.st.beat_pulse, &headless.st.beat_pulse_delay, &headless.st.pulse3D,
                         &headless.st.pulse3D_direction, &headless.st.flash_effect, &headless.st.radius,
                         &headless.st.fast_spin, &headless.st.camera_shake, &headless.hue, &headless.hue_increment};
    // The length is taken from `a` alone, so `b` needs an entry for each of its fields.
    for (std::size_t i = 0; i < std::size(a); ++i) EXPECT_TRUE(same_bits(*a[i], *b[i])) << i;
    EXPECT_EQ(drawn.main, headless.main);
    EXPECT_EQ(drawn.cap, headless.cap);
    // The run did exercise the values it compares.
    EXPECT_NE(drawn.st.pulse, 75);
    EXPECT_TRUE(drawn.st.has_died);
    // A generator that was neither seeded nor advanced would be equal in both runs and prove
    // nothing, so its state must have left the default.
    EXPECT_NE(drawn.generator, g::random::Generator{}.state());
}
