// Whole 2.1 frames drawn on a real GL context and probed at points computed from the game's
// geometry: a style with pseudo-3D layers (squashed scene, layers below the pivot only), and a
// level shader bound by the script with a uniform it sets in onRenderStage.
#include <cmath>

#include "compat/game21/game_fixture.hpp"
#include "compat/game21/gl_renderer.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/pulse.hpp"
#include "compat/game21/shader_compat.hpp"
#include "support/frame_canvas.hpp"

namespace qv::test {
namespace {


// Main colour white, player yellow, a green cap, one dark blue panel; ten red layers with no
// fading, skewed by 0.5, with a 3D pulse that stays at 1.
constexpr const char* layered_style = R"({"id": "s", "main": {"value": [255, 255, 255, 255]},
    "player_color": {"value": [255, 255, 0, 255]},
    "cap_color": {"legacy": false, "value": [0, 255, 0, 255]},
    "colors": [{"value": [0, 0, 80, 255]}],
    "3D_depth": 10, "3D_skew": 0.5, "3D_spacing": 1, "3D_perspective_multiplier": 1,
    "3D_darken_multiplier": 1, "3D_alpha_multiplier": 1, "3D_alpha_falloff": 0,
    "3D_override_color": [255, 0, 0, 255], "3D_pulse_speed": 0, "3D_pulse_min": 1, "3D_pulse_max": 1})";

constexpr Pixel white{255, 255, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, panel{0, 0, 80, 255};

class Game21GlFrame : public FrameCanvasTest<GameFixture> {
protected:
    void SetUp() override {
        FrameCanvasTest::SetUp();
        if (HasFatalFailure()) return;
        g21::Options o;
        o.headless = false;
        o.renderer = std::make_shared<g21::gl_renderer::GlRenderer>();
        o.game_dimensions = [] { return std::pair{width, height}; };
        game = std::make_shared<g21::Game>(std::move(o));
        async::await(game->init());
        pack.write("Styles/s.json", layered_style);
    }

    Pixel at(double x, double y) const { return pixel_at(pixels, width, x, y); }
    static bool near(const Pixel& a, const Pixel& b) {
        for (int k = 0; k < 4; ++k) {
            if (std::abs(a[k] - b[k]) > 2) return false;
        }
        return true;
    }

    // Screen y of a game point straight above (negative) or below the centre, with the
    // frame's zoom and the skew 1 / (1 + 0.5).
    double screen_y(double game_y) const {
        const double zoom_factor = 1 / std::max(1024.0 / width, 768.0 / height);
        const auto& g = game->record();
        const double zoom = g21::pulse::get_zoom(g.status, g.level_status, zoom_factor, true);
        return height / 2.0 + zoom * game_y / 1.5;
    }
    double inner() const { return game->record().player.radius() * 0.75; }
    double outer() const { return inner() + g21::player::base_thickness; }
};

TEST_F(Game21GlFrame, LayersLieBelowThePivotOfASquashedScene) {
    pack.level("l", "function onInit() l_setRotationSpeed(0) end");
    start("l");
    tick(4);
    draw_frame();
    const double cx = width / 2.0 + 0.5;
    EXPECT_PRED2(near, at(cx, height / 2.0), green);                       // the cap covers the layers
    EXPECT_PRED2(near, at(cx, screen_y(-(inner() + 2.5))), white);          // pivot, top
    EXPECT_PRED2(near, at(cx, screen_y(inner() + 2.5)), white);             // pivot, bottom
    EXPECT_PRED2(near, at(cx, screen_y(outer() + 12.6)), red);              // the layers' band below it
    EXPECT_PRED2(near, at(cx, screen_y(-(outer() + 12.6))), panel);         // and none above
    EXPECT_PRED2(near, at(cx, screen_y(outer() + 25.2 + 6)), panel);        // ten layers 2.52 apart end here
    // Unsquashed, the top of the pivot would lie here: the skew moved it towards the centre.
    EXPECT_PRED2(near, at(cx, screen_y(-(inner() + 2.5) * 1.5)), panel);
}

TEST_F(Game21GlFrame, ALevelShaderTakesTheUniformItsScriptSetsPerStage) {
    auto t = g21::shader_compat::translate(
        "uniform vec4 tint;\nvoid main() {\n    gl_FragColor = mix(gl_Color, tint, 0.5);\n}\n", "mix.frag");
    auto compiled = g21::shader_compat::compile(t.new_code, t.code, "mix.frag");
    ASSERT_TRUE(compiled);
    auto shader = std::make_shared<g21::full_pack::PackShader>(*compiled);
    auto source = g21::full_pack::folder_source(pack.mount + "/");
    g21::full_pack::set_source([shader, source](const std::string& id) {
        auto p = source(id);
        auto full = std::dynamic_pointer_cast<g21::full_pack::FullPack>(p.result()[0].as_handle());
        full->shaders["mix.frag"] = shader;
        return p;
    });
    pack.level("l", R"(
        function onInit() l_setRotationSpeed(0) end
        function onLoad()
            id = shdr_getShaderId("mix.frag")
            shdr_setActiveFragmentShader(2, id)
            shdr_setActiveFragmentShader(6, id)
        end
        function onRenderStage(stage) shdr_setUniformFVec4(id, "tint", 0, 0, 1, 1) end
    )");
    start("l");
    tick(4);
    draw_frame();
    const double cx = width / 2.0 + 0.5;
    const Pixel pivot{128, 128, 255, 255}, layer{128, 0, 128, 255};
    EXPECT_PRED2(near, at(cx, screen_y(-(inner() + 2.5))), pivot);   // stage 6, plain variant
    EXPECT_PRED2(near, at(cx, screen_y(outer() + 12.6)), layer);     // stage 2, instanced variant
    EXPECT_PRED2(near, at(cx, height / 2.0), green);                 // stage 5 has no shader
}

}  // namespace
}  // namespace qv::test
