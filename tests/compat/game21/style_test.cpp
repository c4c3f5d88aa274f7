// Style selection, hue cycle, colours, cap colours and background panels of the 2.1 game.
#include "compat/game21/style.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "compat/numeric.hpp"
#include "compat/game21/color_transform.hpp"
#include "compat/game21/hue.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using g::style::Color;
using qv::compat::numeric::float_round;
using qv::platform::Value;

namespace {

// Recurses through the JSON so that tests can write styles as text. Null becomes nil, whole
// numbers become doubles too, arrays are appended in order and objects are set key by key.
Value to_value(const nlohmann::json& j) {
    if (j.is_null()) return {};
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) return j.get<std::string>();
    Value t = Value::table();
    if (j.is_array()) {
        for (const auto& e : j) t.as_table().push_back(to_value(e));
    } else {
        for (const auto& [k, e] : j.items()) t.set(k, to_value(e));
    }
    return t;
}

// Takes the route JSON text, Value, StyleData, and returns it as a shared const record: what a
// test later writes to style.fields cannot reach the record. Malformed text throws from the
// parser.
g::style::Record record(const char* json) {
    return std::make_shared<const g::style_data::StyleData>(g::style_data::from_value(to_value(nlohmann::json::parse(json))));
}

// Members are built in the order written, so the context is already in scope when the style is
// constructed, and it is still there when the style is destroyed.
class Game21Style : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::style::Style style;
};

// The opaque colour the tests expect when there is nothing to pick from: no main record, no
// panels, or an index that is not whole.
const Color black{0, 0, 0, 255};

}  // namespace

// Results are cut toward zero and then wrapped into 0..255: -76.245 becomes -76 and then 180.
// Rounding down instead would give -77 and 179, so the kind of cut matters for negative sums.
TEST(Game21Hue, TransformCutsEachResultToAByte) {
    struct Case { double h, r, g, b; Color expected; };
    const Case cases[] = {
        {0, 255, 0, 0, {178, 180, 180, 255}},  // sums 178.755, -76.245, -76.5
        {45, 10, 200, 30, {213, 62, 46, 255}},
        {120, 255, 128, 0, {22, 200, 235, 255}},
        {200, 0, 0, 255, {70, 1, 62, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(g::hue::transform(c.h, c.r, c.g, c.b), c.expected) << c.h;
    // With equal red, green and blue the contributions cancel at each of these angles, negative
    // ones included, and the cut drops a tiny rounding remainder. Rounding down would turn a
    // remainder just below zero into 255.
    for (double h : {0.0, 33.0, 90.0, 180.0, 271.5, -45.0}) {
        for (double v : {0.0, 128.0, 255.0}) EXPECT_EQ(g::hue::transform(h, v, v, v), black) << h << " " << v;
    }
}

// The hue is a fraction of a full turn, split into six sectors. 1/12 times 6 is 0.5, halfway
// through the first sector, so green has risen to 127.5 while red is still full.
TEST(Game21Hue, HueSectors) {
    struct Case { double h; Color expected; };
    const Case cases[] = {
        {0, {255, 0, 0, 255}},
        {1.0 / 12, {255, 127.5, 0, 255}},
        {0.25, {127.5, 255, 0, 255}},
        {0.5, {0, 255, 255, 255}},
        {0.75, {127.5, 0, 255, 255}},
        {11.0 / 12, {255, 0, 127.5, 255}},
        {1, {255, 0, 255, 255}},           // i = 6: the last sector with q = 1
        {-1.0 / 12, {255, 0, 127.5, 255}},  // negative: the last sector
    };
    for (const auto& c : cases) {
        Color out{};
        g::hue::get_color(c.h, out);
        // Compared with a tolerance because twelfths have no exact binary form; the index runs to
        // 3 so that alpha is checked as well.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-9) << c.h;
    }
    // Byte-range components are divided by 255, with no rounding to whole bytes first: 127.5 gives
    // 0.5.
    EXPECT_EQ(g::color_transform::color_transform(255, 51, 0, 127.5), (std::array<double, 4>{1, 0.2, 0, 0.5}));
}

TEST_F(Game21Style, SelectDefaultsAndSinglePrecisionFields) {
    style.select(nullptr);
    // A reference, so the checks after the second select read the new values through the same
    // name.
    const auto& f = style.fields;
    EXPECT_EQ(f.hue_max, 360);
    EXPECT_EQ(f.max_swap_time, 100);
    EXPECT_EQ(f.pseudo_3D_depth, 15);
    EXPECT_EQ(f.pseudo_3D_skew, float_round(0.18));
    EXPECT_EQ(f.pseudo_3D_pulse_speed, float_round(0.01));
    EXPECT_EQ(f.pseudo_3D_pulse_max, float_round(3.2));
    EXPECT_EQ(f.pseudo_3D_darken_mult, 1.5);
    EXPECT_EQ(f.bg_tile_radius, 10000);
    EXPECT_TRUE(f.pseudo_3D_override_is_main);
    EXPECT_TRUE(f.hue_ping_pong.is_nil());
    style.compute_colors();
    EXPECT_EQ(style.get_main_color(), black);
    EXPECT_EQ(style.get_wall_color(), black);

    style.select(record(R"({"hue_min": 0.1, "hue_max": 200.3, "hue_increment": 0.7, "3D_skew": 0.3,
                            "pulse_increment": 0.01, "3D_override_color": [0.1, 2, 3, 0.3]})"));
    EXPECT_EQ(f.hue_min, float_round(0.1));
    // Shows that the field really went through single precision: 0.1 as a float differs from 0.1
    // as a double. Values such as 360 or 1.5 are exact in both and could not reveal it.
    EXPECT_NE(f.hue_min, 0.1);
    EXPECT_EQ(f.hue_max, float_round(200.3));
    EXPECT_EQ(f.hue_increment, float_round(0.7));
    EXPECT_EQ(f.pulse_increment, float_round(0.01));
    EXPECT_EQ(f.pseudo_3D_skew, float_round(0.3));
    EXPECT_EQ(style.current_hue(), 0.1);  // the cycle starts at the value as written
    EXPECT_EQ(f.pseudo_3D_override_color, (Color{0.1, 2, 3, 0.3}));  // kept as read

    // Script changes stay until the next select.
    style.fields.bg_rot_off = 30;
    style.select(nullptr);
    EXPECT_EQ(style.fields.bg_rot_off, 0);
}

// Each update moves the hue by increment * frametime * multiplier. A hue that leaves the range
// lands exactly on a bound, and the excess is lost: 18 + 8 = 26 gives 10, not 16.
TEST_F(Game21Style, HueCycleWrapsOrPingPongs) {
    style.select(record(R"({"hue_min": 10, "hue_max": 20, "hue_increment": 8})"));
    style.update(1, 1);
    EXPECT_EQ(style.current_hue(), 18);
    style.update(1, 1);
    EXPECT_EQ(style.current_hue(), 10);  // past the top: back to the bottom
    style.fields.hue_increment = -1;
    style.update(1, 1);
    EXPECT_EQ(style.current_hue(), 20);  // below the bottom: to the top

    // Any value but false turns ping-pong on, 0 too.
    for (const char* pp : {"0", "true", "\"yes\""}) {
        style.select(record((std::string(R"({"hue_min": 10, "hue_max": 20, "hue_increment": 8, "hue_ping_pong": )") + pp + "}").c_str()));
        // Two steps of 8 * 0.5 * 2 = 8 lead from 10 to 18 and then 26, which is held at 20 and
        // turns the increment round. The next update subtracts 16, reaches 4, is held at 10 and
        // turns it back.
        style.update(0.5, 2);
        style.update(0.5, 2);
        EXPECT_EQ(style.current_hue(), 20) << pp;
        EXPECT_EQ(style.fields.hue_increment, -8) << pp;
        style.update(1, 2);
        EXPECT_EQ(style.current_hue(), 10) << pp;
        EXPECT_EQ(style.fields.hue_increment, 8) << pp;
    }
    style.select(record(R"({"hue_min": 10, "hue_max": 20, "hue_increment": 8, "hue_ping_pong": false})"));
    // One step of 16 goes to 26. With ping-pong off this wraps to the bottom, where ping-pong
    // would have stopped at 20.
    style.update(2, 1);
    EXPECT_EQ(style.current_hue(), 10);
}

TEST_F(Game21Style, PulseFactorAndSwapTime) {
    style.select(record(R"({"pulse_min": 0, "pulse_max": 1, "pulse_increment": 0.5, "max_swap_time": 2,
                            "main": {"value": [100, 0, 0, 255], "pulse": [10, 20]}})"));
    style.update(1, 3);  // the pulse takes no multiplier; the swap time does
    EXPECT_EQ(style.pulse_factor(), 0.5);
    EXPECT_EQ(style.swap_time(), 0);  // 3 exceeds 2: back to 0
    // The pulse lands on its maximum of 1 exactly. That is not yet past the limit, so the
    // direction stays and only the next update turns it.
    style.update(1, 1.5);
    EXPECT_EQ(style.pulse_factor(), 1);
    EXPECT_EQ(style.swap_time(), 1.5);
    // The factor is 1 here, so the pulse is added in full: 100 + 10 and 0 + 20, with blue and
    // alpha unchanged.
    style.compute_colors();
    EXPECT_EQ(style.get_main_color(), (Color{110, 20, 0, 255}));  // missing pulse components count 0
    // 1 + 0.5 passes the maximum, so the factor is held at 1 and the increment changes sign. The
    // multiplier 0 stops only the swap time.
    style.update(1, 0);
    EXPECT_EQ(style.pulse_factor(), 1);
    EXPECT_EQ(style.fields.pulse_increment, -0.5);
    // 3 * -0.5 takes the factor to -0.5; it is held at the minimum 0 and the increment turns
    // positive again.
    style.update(3, 0);
    EXPECT_EQ(style.pulse_factor(), 0);
    EXPECT_EQ(style.fields.pulse_increment, 0.5);
}

// Components wrap by 256 and keep their fractions: 300.5 becomes 44.5. A darkness of 0.5 divides
// the hue colour, so 255 becomes 510 and then 254. An offset of 2 adds half of the hue colour, 10
// + 127.5, but alpha is added undivided: 100 + 255 = 355 wraps to 99. A hue shifted to 400 counts
// as 40 degrees.
TEST_F(Game21Style, CalculatedColours) {
    struct Case { const char* main; double hue; Color expected; };
    const Case cases[] = {
        {R"({"value": [300.5, -1, 0, 255]})", 0, {44.5, 255, 0, 255}},
        {R"({"dynamic": true, "main": true})", 90, {127.5, 255, 0, 255}},
        {R"({"dynamic": true, "dynamic_darkness": 0})", 90, {127.5, 255, 0, 255}},  // becomes main
        {R"({"dynamic": true, "dynamic_darkness": 0.5})", 90, {255, 254, 0, 255}},
        {R"({"dynamic": true, "dynamic_offset": true, "value": [10, 20, 30, 255]})", 0, {10, 20, 30, 254}},
        {R"({"dynamic": true, "dynamic_offset": true, "offset": 2, "value": [10, 20, 30, 100]})", 0, {137.5, 20, 30, 99}},
        {R"({"dynamic": true, "main": true, "hue_shift": -60})", 30, {255, 0, 127.5, 255}},  // negative hue
        {R"({"dynamic": true, "main": true, "hue_shift": 400})", 0, {255, 170, 0, 255}},
    };
    for (const auto& c : cases) {
        // The hue under test is passed as hue_min, since select starts the cycle there and no
        // update follows to move it.
        style.select(record((std::string(R"({"hue_min": )") + std::to_string(c.hue) + R"(, "main": )" + c.main + "}").c_str()));
        style.compute_colors();
        const Color got = style.get_main_color();
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-9) << c.main << " [" << k << "]";
    }
    // The player, text and wall colours default to the main record.
    style.select(record(R"({"main": {"value": [1, 2, 3, 4]}, "text_color": {"value": [9, 9, 9, 9]}})"));
    style.compute_colors();
    EXPECT_EQ(style.get_player_color(), (Color{1, 2, 3, 4}));
    EXPECT_EQ(style.get_wall_color(), (Color{1, 2, 3, 4}));
    EXPECT_EQ(style.get_text_color(), (Color{9, 9, 9, 9}));
}

// A panel is looked up at the asked index plus the start index, wrapped by the number of panels:
// with three panels, index 5 is the third one.
TEST_F(Game21Style, PanelColoursRotateWithTheSwapTime) {
    style.select(record(R"({"max_swap_time": 4, "colors": [{"value": [1, 0, 0, 255]}, {"value": [2, 0, 0, 255]},
                            {"value": [3, 0, 0, 255]}]})"));
    style.compute_colors();
    EXPECT_EQ(style.get_color(0)[0], 1);
    EXPECT_EQ(style.get_color(-1)[0], 3);  // negative indices wrap
    EXPECT_EQ(style.get_color(5)[0], 3);
    // A fractional index is neither rounded nor cut to a neighbouring panel; it finds nothing and
    // gives black.
    EXPECT_EQ(style.get_color(0.5), black);
    style.update(2, 1);  // halfway: one position on
    style.compute_colors();
    EXPECT_EQ(style.start_index(), 1);
    EXPECT_EQ(style.get_color(0)[0], 2);
    // The offset is added to the start index from the swap time: 1 + 1 = 2, so index 0 now shows
    // the third panel.
    style.fields.bg_color_offset = 1;
    style.compute_colors();
    EXPECT_EQ(style.get_color(0)[0], 3);

    // With no swap cycle the offset is the start index as it is, fractions too.
    style.fields.max_swap_time = 0;
    style.fields.bg_color_offset = 0.5;
    style.compute_colors();
    // The lookups fall on 0.5, 1.5 and 2.5, which match no panel, so the whole indices come out
    // black too.
    for (double i : {0.0, 1.0, 2.0}) EXPECT_EQ(style.get_color(i), black);
}

TEST_F(Game21Style, StyleWithoutPanels) {
    style.select(record(R"({"main": {"value": [50, 60, 70, 255]}})"));
    style.compute_colors();
    EXPECT_EQ(style.get_color(0), black);
    EXPECT_EQ(style.get_cap_color_result(), black);  // panel 0 by default
    // Having no panel colours must leave the background empty in both colour modes; the black and
    // white mode does not fill in black panels of its own.
    for (bool bw : {false, true}) {
        style.draw_background(6, true, bw);
        EXPECT_TRUE(style.background().empty());
    }
}

// The darkened mode divides red, green and blue by 1.4 and leaves alpha alone: 140, 70, 14 become
// 100, 50, 10. An unknown word falls back to panel 0. A table gives its own colour only when
// legacy is false; the legacy form still picks a panel by index.
TEST_F(Game21Style, CapColourModes) {
    const char* panels = R"("main": {"value": [140, 70, 14, 200]}, "colors": [{"value": [1, 0, 0, 255]},
                            {"value": [2, 0, 0, 255]}, {"value": [3, 0, 0, 255]}])";
    struct Case { const char* cap; Color expected; };
    const Case cases[] = {
        {R"("main")", {140, 70, 14, 200}},
        {R"("main_darkened")", {100, 50, 10, 200}},
        {R"("something")", {1, 0, 0, 255}},
        {R"({"index": 2})", {3, 0, 0, 255}},
        {R"({"legacy": true, "index": 1})", {2, 0, 0, 255}},
        {R"({"legacy": false, "value": [7, 8, 9, 10]})", {7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        style.select(record((std::string("{") + panels + R"(, "cap_color": )" + c.cap + "}").c_str()));
        style.compute_colors();
        const Color got = style.get_cap_color_result();
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-12) << c.cap;
    }
    style.select(record((std::string("{") + panels + "}").c_str()));
    style.compute_colors();
    // A number selects the mode at run time: 2 is the darkened main colour and 1 the plain main
    // colour. This works without a cap_color in the record.
    style.set_cap_color(4 + -2);
    EXPECT_NEAR(style.get_cap_color_result()[0], 100, 1e-12);
    style.set_cap_color(4 + -3);
    EXPECT_EQ(style.get_cap_color_result(), (Color{140, 70, 14, 200}));
    style.set_cap_color(4 + -1);  // no custom record: the panel the index names
    EXPECT_EQ(style.get_cap_color_result(), (Color{3, 0, 0, 255}));
}

TEST_F(Game21Style, OverrideColourAndItsFlag) {
    style.select(record(R"({"main": {"value": [10, 20, 30, 255]}})"));
    // Read before compute_colors on purpose: select leaves the colour at all zeros, and the main
    // colour is filled in only by the computation that follows.
    EXPECT_EQ(style.get_3D_override_color(), (Color{0, 0, 0, 0}));
    style.compute_colors();
    EXPECT_EQ(style.get_3D_override_color(), (Color{10, 20, 30, 255}));
    EXPECT_TRUE(style.fields.pseudo_3D_override_is_main);

    style.select(record(R"({"main": {"value": [10, 20, 30, 255]}, "3D_override_color": [1, 2, 3, 4]})"));
    style.compute_colors();
    EXPECT_EQ(style.get_3D_override_color(), (Color{1, 2, 3, 4}));
    EXPECT_FALSE(style.fields.pseudo_3D_override_is_main);
    // Only select sets the flag back, even when the colours meet again.
    style.fields.pseudo_3D_override_color = {0, 0, 0, 0};
    style.compute_colors();
    EXPECT_FALSE(style.fields.pseudo_3D_override_is_main);
}

// With two colours taking turns round an odd number of sides, the last panel would match panel 0
// beside it. It is therefore darkened: 140 / 1.4 = 100 for panel 4 of 5. Six sides alternate
// evenly and need no such change.
TEST_F(Game21Style, BackgroundPanels) {
    style.select(record(R"({"colors": [{"value": [140, 140, 140, 255]}, {"value": [70, 70, 70, 255]}]})"));
    style.compute_colors();
    style.draw_background(5, true, false);
    ASSERT_EQ(style.background().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const double expected = i == 4 ? 100 : (i % 2 == 0 ? 140 : 70);
        EXPECT_NEAR(style.background()[i].color[0], expected, 1e-12) << i;
        EXPECT_EQ(style.background()[i].color[3], 255);
    }
    style.draw_background(6, true, false);
    ASSERT_EQ(style.background().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(style.background()[i].color[0], i % 2 == 0 ? 140 : 70);
    style.draw_background(6, true, true);
    for (const auto& t : style.background()) EXPECT_EQ(t.color, black);

    // Geometry: panel 0 spans the angles -div/2..div/2 around the rotation offset.
    style.fields.bg_rot_off = 90;
    style.fields.bg_tile_radius = 100;
    style.draw_background(4, false, false);
    // The coordinates are x, y pairs: two outer corners, then the centre of the field.
    const auto& t = style.background()[0].xy;
    // At 90 degrees with four sides, panel 0 runs from 135 down to 45 degrees. The comparisons are
    // exact, so these expressions have to round just as the drawing code does; reordering the
    // arithmetic could change the last bit.
    const double a = 90 * (std::numbers::pi / 180);
    const double d = 2 * std::numbers::pi / 4;
    EXPECT_EQ(t[0], std::cos(a + d / 2) * 100);
    EXPECT_EQ(t[1], std::sin(a + d / 2) * 100);
    EXPECT_EQ(t[2], std::cos(a - d / 2) * 100);
    EXPECT_EQ(t[3], std::sin(a - d / 2) * 100);
    EXPECT_EQ(t[4], 0);
    EXPECT_EQ(t[5], 0);
}

// The hook stands in for the mirror: it notes each record that is registered and keeps the
// callback, so the test can report a change itself. Passing true as the second argument of select
// skips the registration.
TEST_F(Game21Style, SelectRegistersForMirrorChangesUnlessTold) {
    std::vector<g::style::Record> seen;
    std::function<void(g::style::Record)> reselect;
    g::style::set_listen_hook([&](const g::style::Record& r, std::function<void(g::style::Record)> cb) {
        seen.push_back(r);
        reselect = std::move(cb);
    });
    auto first = record(R"({"hue_min": 5})");
    style.select(first, true);
    EXPECT_TRUE(seen.empty());
    style.select(first);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], first);
    // The mirror changed the record: it is selected again.
    reselect(record(R"({"hue_min": 7})"));
    EXPECT_EQ(style.current_hue(), 7);
    // Selecting through the callback registers the new record in its turn, so a later change to
    // that one would be heard as well.
    EXPECT_EQ(seen.size(), 2u);
    // The hook outlives the style and holds references to the local variables above. It has to be
    // removed before they go out of scope, or a select in a later test would write into dead
    // objects.
    g::style::set_listen_hook({});
}
