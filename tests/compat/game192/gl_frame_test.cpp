// Whole 1.92 frames drawn on a real GL context and probed at points computed from the game's
// geometry.
#include <cmath>
#include <numbers>

#include "compat/game192/gl_renderer.hpp"
#include "compat/legacy/gl_frame_fixture.hpp"
#include "config.hpp"
#include "game192_fixture.hpp"

namespace qv::test {
namespace {

// Puts real drawing under the 1.92 fixture; the tests then compare probed pixels with colours
// worked out from the level's geometry.
class Game192GlFrame : public LegacyGlFrameTest<Game192Test> {
protected:
    // The renderer has to be installed in the options before they are moved into the game, and
    // init() must have finished before the level starts.
    void start_drawn(const std::string& id) {
        g192::Options o;
        o.headless = false;
        g192::gl_renderer::install(o);
        game = std::make_shared<g192::Game>(std::move(o));
        async::busy_await(game->init());
        start(id, true, false);
        // The start turns half of all runs the other way; these frames are probed unrotated.
        game->record().level.set_value("rotation_speed", platform::Value(0.0));
    }
};

TEST_F(Game192GlFrame, FivePanelsTheFifthDarkenedAndTheCapInTheSecondColour) {
    write("Styles/s.json", R"({"id": "s", "3D_skew": 0, "main": {"value": [255, 255, 255, 255]},
        "colors": [{"value": [200, 0, 0, 255]}, {"value": [0, 200, 0, 255]}, {"value": [0, 0, 200, 255]}]})");
    level("five", "", "\"sides\": 5");
    start_drawn("five");
    draw_frame();
    const double div = 2 * std::numbers::pi / 5;
    // Panel i is centred on the angle i * 72 degrees, so a point 300 units out on that line is
    // well away from its edges and from the centre.
    auto panel = [&](int i) { return at_game(300 * std::cos(div * i), 300 * std::sin(div * i)); };
    expect_near(panel(0), {200, 0, 0, 255});
    expect_near(panel(1), {0, 200, 0, 255});
    expect_near(panel(2), {0, 0, 200, 255});
    expect_near(panel(3), {200, 0, 0, 255});
    // Three colours repeat over five panels, so panel 4 takes colour 4 % 3 = 1. Dividing by 1.4
    // darkens its 200 to 142.
    expect_near(panel(4), {0, static_cast<int>(200 / 1.4), 0, 255});
    {
        SCOPED_TRACE("the cap in the second colour");
        expect_near(at_game(20, 0), {0, 200, 0, 255});
    }
    {
        SCOPED_TRACE("the pivot ring");
        // With five sides a corner of the ring lies at 36 + 2 * 72 = 180 degrees, straight to the
        // left.
        expect_near(at_game(-58.75, 0), {255, 255, 255, 255});
    }
}

TEST_F(Game192GlFrame, BlackAndWhiteKeepsTheCapColour) {
    write("Styles/s.json", R"({"id": "s", "3D_skew": 0, "main": {"value": [90, 90, 90, 255]},
        "colors": [{"value": [200, 0, 0, 255]}, {"value": [0, 200, 0, 255]}]})");
    config::set("official_mode", platform::Value(false));
    config::set("black_and_white", platform::Value(true));
    level("bw", "", "\"sides\": 4");
    start_drawn("bw");
    draw_frame();
    {
        SCOPED_TRACE("panels are transparent black");
        // A transparent panel adds no colour, so the probe reads the opaque black behind it.
        expect_near(at_game(300, 0), {0, 0, 0, 255});
    }
    {
        SCOPED_TRACE("the main colour turns white");
        // Four sides put the corners at 45 degrees, so both coordinates are 58.75 * cos(45), about
        // 41.5.
        const double c = 58.75 * std::cos(std::numbers::pi / 4);
        expect_near(at_game(c, c), {255, 255, 255, 255});
    }
    {
        SCOPED_TRACE("the cap keeps its colour (two colours: the second)");
        expect_near(at_game(20, 0), {0, 200, 0, 255});
    }
}

TEST_F(Game192GlFrame, TheFirstLayerLiesUnderTheBatch) {
    // The multipliers of 1, the falloff of 0 and the pulse fixed at 1 keep every layer plain red
    // and evenly spaced, so the probes need no tolerance for time.
    write("Styles/s.json", R"({"id": "s", "main": {"value": [255, 255, 255, 255]},
        "colors": [{"value": [0, 0, 80, 255]}],
        "3D_depth": 10, "3D_skew": 0.5, "3D_spacing": 1, "3D_perspective_multiplier": 1,
        "3D_darken_multiplier": 1, "3D_alpha_multiplier": 1, "3D_alpha_falloff": 0,
        "3D_override_color": [255, 0, 0, 255], "3D_pulse_speed": 0, "3D_pulse_min": 1, "3D_pulse_max": 1})");
    level("layers", "", "\"sides\": 6");
    start_drawn("layers");
    draw_frame();
    // A skew of 0.5 flattens the picture to 1 / (1 + 0.5) of its height; the probes on the y axis
    // need this factor.
    const double skew = 1 / 1.5;
    const auto f = game->make_frame(width, height);
    ASSERT_EQ(f.layers.size(), 10u);
    // Layer 0 has no offset and so covers the same place as the pivot ring. White at 58.75 below
    // shows that the ring is drawn over it.
    EXPECT_EQ(f.layers[0].offset[0], 0);
    EXPECT_EQ(f.layers[0].offset[1], 0);
    expect_near(at_game(0, 58.75, skew), {255, 255, 255, 255});
    {
        SCOPED_TRACE("nine layers 1.8 apart reach 16.2 further down");
        expect_near(at_game(0, 68, skew), {255, 0, 0, 255});
    }
    // 90 lies beyond the last layer. Layers are shifted downwards, so the point above the ring at
    // -70 also keeps the panel colour.
    expect_near(at_game(0, 90, skew), {0, 0, 80, 255});
    expect_near(at_game(0, -70, skew), {0, 0, 80, 255});
}

}  // namespace
}  // namespace qv::test
