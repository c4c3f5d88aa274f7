// Whole 2.0 frames drawn on a real GL context and probed at points computed from the game's
// geometry.
#include <cmath>
#include <numbers>

#include "compat/game20/gl_renderer.hpp"
#include "compat/legacy/gl_frame_fixture.hpp"
#include "game20_fixture.hpp"

namespace qv::test {
namespace {

class Game20GlFrame : public LegacyGlFrameTest<Game20Test> {
protected:
    // Replaces the fixture's game with one that has a renderer, which is given through the options
    // at construction. init() is awaited before the start, and the final false makes start() use
    // this game.
    void start_drawn(const std::string& id) {
        g20::Options o;
        o.headless = false;
        o.renderer = std::make_shared<g20::gl_renderer::GlRenderer>();
        game = std::make_shared<g20::Game>(std::move(o));
        async::busy_await(game->init());
        start(id, true, false);
    }
};

// Colours repeat every three panels, so panel 4 is red again. Panel 7 would be red as well, right
// beside panel 1, and is darkened to 200 / 1.4, cut to 142. A skew of 0 keeps the view flat, so
// circles stay circles.
TEST_F(Game20GlFrame, SevenPanelsTheSeventhDarkenedAndTheCapInTheSecondColour) {
    write("Styles/p.json", R"({"id": "p", "3D_skew": 0, "main": {"value": [255, 255, 255, 255]},
        "colors": [{"value": [200, 0, 0, 255]}, {"value": [0, 200, 0, 255]}, {"value": [0, 0, 200, 255]}]})");
    level("seven", "function onInit() l_setSides(7) end", "p");
    start_drawn("seven");
    draw_frame();
    const double div = 2 * std::numbers::pi / 7;
    // Panel i is centred on div * (i - 1), which puts corners half a panel to either side. Angle
    // pi is 3.5 * div and so a corner, where the pivot ring has its full radii of 56.25 to 61.25;
    // the ring probe at x = -58.75 relies on that. At angle 0 the flat side lies nearer the
    // centre.
    auto panel = [&](int i) { return at_game(300 * std::cos(div * (i - 1)), 300 * std::sin(div * (i - 1))); };
    expect_near(panel(1), {200, 0, 0, 255});
    expect_near(panel(2), {0, 200, 0, 255});
    expect_near(panel(3), {0, 0, 200, 255});
    expect_near(panel(4), {200, 0, 0, 255});
    expect_near(panel(7), {static_cast<int>(200 / 1.4), 0, 0, 255});
    // Inside the pivot, on panel 1: the cap, in get_color(2).
    expect_near(at_game(20, 0), {0, 200, 0, 255});
    // The pivot ring in the main colour.
    expect_near(at_game(-58.75, 0), {255, 255, 255, 255});
}

TEST_F(Game20GlFrame, LayersLieBehindTheBatch) {
    write("Styles/l.json", R"({"id": "l", "main": {"value": [255, 255, 255, 255]},
        "colors": [{"value": [0, 0, 80, 255]}],
        "3D_depth": 10, "3D_skew": 0.5, "3D_spacing": 1, "3D_perspective_multiplier": 1,
        "3D_darken_multiplier": 1, "3D_alpha_multiplier": 1, "3D_alpha_falloff": 0,
        "3D_override_color": [255, 0, 0, 255], "3D_pulse_speed": 0, "3D_pulse_min": 1, "3D_pulse_max": 1})");
    level("layers", "", "l");
    start_drawn("layers");
    tick();
    draw_frame();
    // 3D_skew 0.5 squashes the view by 1 / (1 + 0.5). The style's pulse has speed 0 and equal
    // limits, so this factor holds at any tick.
    const double skew = 1 / 1.5;
    // Straight below the centre: the pivot ring (56.25 to 61.25) over its layers, which reach
    // 18 units further down (ten layers 1.8 apart).
    expect_near(at_game(0, 58.75, skew), {255, 255, 255, 255});
    expect_near(at_game(0, 70, skew), {255, 0, 0, 255});
    expect_near(at_game(0, 90, skew), {0, 0, 80, 255});
    // Above the pivot no layer shows.
    expect_near(at_game(0, -70, skew), {0, 0, 80, 255});
}

// Drawing must not change the simulation. The script picks its walls from the counter n instead of
// math.random, because the two runs have different seeds.
TEST_F(Game20GlFrame, ADrawnRunAndAHeadlessRunGoThroughTheSameStates) {
    write("Styles/d.json", R"({"id": "d", "hue_increment": 2, "colors": [{"dynamic": true}, {"value": [9, 9, 9, 255]}]})");
    level("same", R"(
        local n = 0
        function onInit() l_setSwapEnabled(true) l_setRotationSpeed(0.2) l_setIncTime(3) end
        function onStep() n = n + 1 w_wall(n % 6, 30) w_wallHModCurveData(30, n + 3, 20, 1, 0, 0, 0) t_wait(25) end
        function onLoad() m_messageAdd("hello", 50) end
    )", "d");
    // Every simulated value but the generator, which each start seeds from the clock here.
    using Fields = std::vector<std::pair<std::string, double>>;
    auto without_generator = [](Fields f) {
        std::erase_if(f, [](const auto& e) { return e.first == "generator"; });
        return f;
    };
    auto run = [&](bool drawn) {
        std::vector<Fields> digests;
        if (drawn) start_drawn("same");
        else start("same");
        // The keys depend on t alone, so both runs get the same input. The drawn run makes a frame
        // on every tenth tick only.
        for (int t = 0; t < 700; ++t) {
            keys->keys.clear();
            if (t % 200 < 60) keys->keys.insert("left");
            if (t % 300 == 150) keys->keys.insert("space");
            tick();
            if (drawn && t % 10 == 0) draw_frame();
            digests.push_back(without_generator(game->digest_fields()));
        }
        return digests;
    };
    const auto drawn = run(true);
    const auto headless = run(false);
    ASSERT_EQ(drawn.size(), headless.size());
    // Guards against a comparison of two runs in which nothing happened.
    EXPECT_GT(drawn.back().size(), 100u) << "walls were made";
    for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], headless[i]) << "tick " << i + 1;
}

}  // namespace
}  // namespace qv::test
