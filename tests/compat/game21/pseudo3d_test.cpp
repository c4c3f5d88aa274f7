// The 2.1 pseudo-3D layers: the 3D pulse, the skew and the per-layer drawing data.
#include "compat/game21/pseudo3d.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/numeric.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using g::pseudo3d::Color;
using qv::compat::numeric::float_round;

namespace {

// Stands in for a real batch and writes each call into a log as one line of text. The log is a
// reference that several batches share, so their calls can be compared in one overall order, and
// it must outlive them.
class RecordingBatch : public g::pseudo3d::InstancedBatch {
public:
    explicit RecordingBatch(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void set_instance_attribute_array(std::string_view name, std::string_view format, int location,
                                      std::span<const double> values) override {
        // Logs how many doubles arrived, not how many layers: three layers give 6 for positions
        // (x, y) and 12 for colours (r, g, b, a).
        log_.push_back(name_ + " set " + std::string(name) + " " + std::string(format) + " " +
                       std::to_string(location) + " " + std::to_string(values.size()));
    }
    void draw_instanced(std::size_t count) override { log_.push_back(name_ + " draw " + std::to_string(count)); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// The red, green and blue values are multiples of 1.5, so the expected darkening gives whole
// numbers that compare exactly: main 150, 90, 30 becomes 100, 60, 20.
g::style_data::StyleData layered_style() {
    g::style_data::StyleData d;
    d.pseudo_3D_depth = 3;
    d.pseudo_3D_skew = 0.5;
    d.main.value = {150, 90, 30, 100};
    // The optional record has to be filled before its value can be written through the arrow.
    d.wall_color = g::style_data::ColorRecord{};
    d.wall_color->value = {30, 60, 90, 255};
    d.player_color = g::style_data::ColorRecord{};
    d.player_color->value = {3, 6, 9, 255};
    return d;
}

// Reads colour j from a flat list with four numbers per layer. The list must hold at least 4 * (j
// + 1) entries, as nothing checks the index.
Color at(const std::vector<double>& list, std::size_t j) {
    return {list[j * 4], list[j * 4 + 1], list[j * 4 + 2], list[j * 4 + 3]};
}

class Game21Pseudo3D : public ::testing::Test {
protected:
    qv::Context ctx;
    // Members are built in declaration order, so the scope is entered before the style, status and
    // layers are constructed and left only after they are destroyed.
    qv::Context::Scope scope{ctx};
    g::style::Style style;
    g::status::status st;
    g::pseudo3d::Pseudo3D layers;
    double rotation = 0;
    // Colours are computed after selecting, because drawing reads the computed ones. Tests that
    // change style.fields later adjust the selected style without selecting again.
    void select(const g::style_data::StyleData& d) {
        style.select(std::make_shared<const g::style_data::StyleData>(d), true);
        style.compute_colors();
    }
};

}  // namespace

TEST_F(Game21Pseudo3D, PulseIsRoundedAndOvershootsBeforeTurning) {
    select({});
    layers.update(st, style.fields, 0.25);
    // The pulse starts at 1 and moves by speed * direction * frame time, with the speed of 0.01
    // rounded to float first.
    const double exact = 1 + (float_round(0.01) * 1) * 0.25;
    EXPECT_EQ(st.pulse3D, float_round(exact));
    // If rounding left this value unchanged, the check above would pass without any rounding.
    EXPECT_NE(st.pulse3D, exact);

    style.fields.pseudo_3D_pulse_speed = 1;
    style.fields.pseudo_3D_pulse_max = 1.5;
    style.fields.pseudo_3D_pulse_min = 1;
    // Quarter steps are exact in binary, so the turning points need no tolerance: 1.25, 1.5, then
    // 1.75.
    st.pulse3D = 1.25;
    layers.update(st, style.fields, 0.25);
    EXPECT_EQ(st.pulse3D_direction, 1);  // 1.5 is not above the maximum
    layers.update(st, style.fields, 0.25);
    EXPECT_EQ(st.pulse3D, 1.75);  // not clamped
    EXPECT_EQ(st.pulse3D_direction, -1);
    // Goes 1.5, 1.25, 1, 0.75. Reaching the minimum of 1 does not turn the pulse; 0.75, below it,
    // does.
    for (int i = 0; i < 4; ++i) layers.update(st, style.fields, 0.25);
    EXPECT_EQ(st.pulse3D, 0.75);
    EXPECT_EQ(st.pulse3D_direction, 1);
}

TEST_F(Game21Pseudo3D, SkewFollowsPulseAndSettings) {
    select(layered_style());
    st.pulse3D = 2;
    g::pseudo3d::Settings s;
    s.multiplier = 1.5;
    EXPECT_EQ(layers.apply_skew(st, style.fields, s, rotation), 1 / (1 + 0.5 * 2 * 1.5));
    s.pulse = false;
    // With the pulse setting off the factor is 1 although st.pulse3D is still 2, so the result is
    // 1 / 1.75 instead of 1 / 2.5.
    EXPECT_EQ(layers.apply_skew(st, style.fields, s, rotation), 1 / (1 + 0.5 * 1 * 1.5));
    s.enabled = false;
    EXPECT_FALSE(layers.apply_skew(st, style.fields, s, rotation));
    // After the empty result of apply_skew, draw makes no layers even though the style has a depth
    // of 3.
    layers.draw(style, s, false);
    EXPECT_EQ(layers.layer_count(), 0u);
}

TEST_F(Game21Pseudo3D, LayerOffsetsAndColours) {
    select(layered_style());
    g::pseudo3d::Settings s;
    rotation = 90;  // layers point at 180 degrees in game coordinates
    // Has to come before draw, which is given neither the status nor the rotation and relies on
    // what this call left in layers.
    layers.apply_skew(st, style.fields, s, rotation);
    layers.draw(style, s, false);
    ASSERT_EQ(layers.layer_count(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        // The farthest layer comes first: j = 0 has i = 2 and offset 3 * 0.5 * 3.6 * 1.4 = 7.56,
        // then 5.04 and 2.52.
        const double i = 3.0 - (j + 1);
        const double offset = 1 * (i + 1) * 1 * 0.5 * 3.6 * 1.4;
        // At 180 degrees the whole offset falls on negative x. The tolerance absorbs the sine,
        // which is not exactly zero in floating point.
        EXPECT_NEAR(layers.offsets()[j * 2], -offset, 1e-12) << j;
        EXPECT_NEAR(layers.offsets()[j * 2 + 1], 0, 1e-12) << j;
        // Main colour darkened by 1.5, alpha doubled minus 3 per layer index.
        const Color pivot = at(layers.pivot_colors(), j);
        EXPECT_EQ(pivot, (Color{100, 60, 20, 200 - 3 * i})) << j;
        // Alpha 255 stays 255 in all three layers, where the pivot's runs 194, 197, 200.
        EXPECT_EQ(at(layers.wall_colors(), j), (Color{20, 40, 60, 255})) << j;
        EXPECT_EQ(at(layers.player_colors(), j), (Color{2, 4, 6, 255})) << j;
    }
}

TEST_F(Game21Pseudo3D, DepthAndAlphaEdgeCases) {
    auto d = layered_style();
    d.pseudo_3D_depth = 2.5;  // two layers, i = 1.5 and 0.5
    d.pseudo_3D_alpha_mult = 0;
    select(d);
    g::pseudo3d::Settings s;
    layers.apply_skew(st, style.fields, s, rotation);
    layers.draw(style, s, false);
    ASSERT_EQ(layers.layer_count(), 2u);
    // With rotation 0 the layers lie along positive y, the odd entries. i + 1 is 2.5 and 1.5, so
    // the offsets are 6.3 and 3.78.
    EXPECT_NEAR(layers.offsets()[1], 2.5 * 0.5 * 3.6 * 1.4, 1e-12);
    EXPECT_NEAR(layers.offsets()[3], 1.5 * 0.5 * 3.6 * 1.4, 1e-12);
    EXPECT_EQ(at(layers.pivot_colors(), 0)[3], 100);  // alpha multiplier 0: alpha unchanged
    EXPECT_EQ(at(layers.pivot_colors(), 1)[3], 100);

    for (double depth : {0.0, -2.0, 0.5}) {
        style.fields.pseudo_3D_depth = depth;
        layers.apply_skew(st, style.fields, s, rotation);
        layers.draw(style, s, false);
        EXPECT_EQ(layers.layer_count(), 0u) << depth;
    }
    // The lists only grow: entries of the deeper frame stay.
    EXPECT_EQ(layers.offsets().size(), 4u);
}

TEST_F(Game21Pseudo3D, OverrideColourPaintsEveryLayer) {
    auto d = layered_style();
    d.pseudo_3D_override_color = {30, 30, 30, 90};
    select(d);
    g::pseudo3d::Settings s;
    layers.apply_skew(st, style.fields, s, rotation);
    layers.draw(style, s, false);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(at(layers.wall_colors(), j), at(layers.pivot_colors(), j));
        EXPECT_EQ(at(layers.player_colors(), j), at(layers.pivot_colors(), j));
    }
    // The last layer has i = 0, so nothing is taken off its alpha: 90 doubled is 180.
    EXPECT_EQ(at(layers.pivot_colors(), 2), (Color{20, 20, 20, 180}));
}

TEST_F(Game21Pseudo3D, BlackAndWhiteClearsTheFlagForTheRestOfTheGame) {
    select(layered_style());
    g::pseudo3d::Settings s;
    layers.apply_skew(st, style.fields, s, rotation);
    layers.draw(style, s, true);
    // Main's red, green and blue count as 255 here, and 255 / 1.5 = 170. Alpha still comes from
    // main, 100 doubled.
    EXPECT_EQ(at(layers.pivot_colors(), 2), (Color{170, 170, 170, 200}));
    EXPECT_EQ(at(layers.wall_colors(), 2), at(layers.pivot_colors(), 2));
    style.compute_colors();
    layers.draw(style, s, false);
    // Colour back, but walls and player keep taking the override colour.
    EXPECT_EQ(at(layers.pivot_colors(), 2), (Color{100, 60, 20, 200}));
    EXPECT_EQ(at(layers.wall_colors(), 2), at(layers.pivot_colors(), 2));
    // Selecting the style again brings back the separate wall and player colours, which
    // compute_colors alone did not.
    style.select(std::make_shared<const g::style_data::StyleData>(layered_style()), true);
    style.compute_colors();
    layers.draw(style, s, false);
    EXPECT_EQ(at(layers.wall_colors(), 2), (Color{20, 40, 60, 255}));
}

TEST_F(Game21Pseudo3D, LayersDrawWallsThenPivotThenPlayer) {
    select(layered_style());
    std::vector<std::string> log;
    RecordingBatch walls("walls", log), pivot("pivot", log), player("player", log);
    g::pseudo3d::Settings s;
    layers.apply_skew(st, style.fields, s, rotation);
    // The callback writes into the batches' log, which shows that it runs after all uploads and
    // just before each batch's draw.
    layers.draw(style, s, false, [&](int stage, bool instanced) {
        log.push_back("stage " + std::to_string(stage) + (instanced ? " instanced" : ""));
    }, &walls, &pivot, &player);
    const std::vector<std::string> expected{
        "walls set instance_position floatvec2 3 6", "walls set instance_color floatvec4 4 12",
        "pivot set instance_position floatvec2 3 6", "pivot set instance_color floatvec4 4 12",
        "player set instance_position floatvec2 3 6", "player set instance_color floatvec4 4 12",
        "stage 1 instanced", "walls draw 3",
        "stage 2 instanced", "pivot draw 3",
        "stage 3 instanced", "player draw 3",
    };
    EXPECT_EQ(log, expected);
    log.clear();
    style.fields.pseudo_3D_depth = 0;
    layers.apply_skew(st, style.fields, s, rotation);
    layers.draw(style, s, false, {}, &walls, &pivot, &player);
    EXPECT_TRUE(log.empty());
}
