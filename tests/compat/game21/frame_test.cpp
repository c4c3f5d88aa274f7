// The 2.1 frame: its transforms, the order of its nine render stages, level shaders with the
// script's onRenderStage, the message and the flash, as a recording renderer sees them.
#include <cmath>

#include "compat/game21/game_fixture.hpp"
#include "compat/game21/recording_renderer.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "config.hpp"
#include "log.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace sh = qv::compat::game21::lua_runtime::shaders;

class StageShader : public sh::ScriptShader {
public:
    const std::string* uniform_type(const std::string&) const override { return nullptr; }
    void send(sh::Variant, const std::string&, const sh::UniformValue&) override {}
    std::shared_ptr<const void> plain_variant() const override { return variant; }
    std::shared_ptr<const void> variant = std::make_shared<int>(0);
};

class Game21Frame : public GameFixture {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<StageShader> stage_shader = std::make_shared<StageShader>();

    void SetUp() override {
        GameFixture::SetUp();
        g21::Options o;
        o.headless = false;
        o.renderer = recorder;
        o.game_dimensions = [] { return std::pair{1280, 720}; };
        game = std::make_shared<g21::Game>(std::move(o));
        async::await(game->init());
        // The folder pack, with one compiled shader added.
        auto source = g21::full_pack::folder_source(pack.mount + "/");
        g21::full_pack::set_source([this, source](const std::string& id) {
            auto p = source(id);
            auto full = std::dynamic_pointer_cast<g21::full_pack::FullPack>(p.result()[0].as_handle());
            full->shaders["stage.frag"] = stage_shader;
            return p;
        });
    }
};

TEST_F(Game21Frame, StagesDrawInOrderWithTheLevelsShader) {
    pack.level("draw", R"(
        function onLoad()
            shdr_setActiveFragmentShader(4, shdr_getShaderId("stage.frag"))
            e_messageAddImportant("hello", 600)
        end
        function onRenderStage(stage, ft) stages = (stages or "") .. stage .. ":" .. ft .. " " end
    )");
    start("draw");
    EXPECT_EQ(eval("u_getWidth()"), Value(1280.0));  // the handler's game size at the start
    tick(2);
    Target target(1920, 1080);
    game->draw(target, 1.0 / 60);
    EXPECT_EQ(eval("u_getWidth() .. 'x' .. u_getHeight()"), Value("1920x1080"));
    EXPECT_EQ(global("stages"), Value("4:1 "));

    const auto& ops = recorder->ops;
    ASSERT_FALSE(ops.empty());
    // zoom_factor = 1 / max(1024 / 1920, 768 / 1080); the pulse starts at its minimum.
    const double zf = 1 / std::max(1024.0 / 1920, 768.0 / 1080);
    EXPECT_EQ(ops[0], "scale " + Recorder::num(zf) + " " + Recorder::num(zf));
    EXPECT_EQ(ops[1], "translate 0 0");
    // stage 0, then the 3D layers with their own shader, then stages 4 to 7.
    const std::vector<std::ptrdiff_t> order = {recorder->at("background"), recorder->at("layer shader"),
                                               recorder->at("shader"), static_cast<std::ptrdiff_t>(ops.size()) - 1};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(ops);
    EXPECT_FALSE(recorder->has("text shader"));  // stage 8 has no shader of the level
    EXPECT_TRUE(recorder->has("print HELLO " + Recorder::num(1920 / zf / 2 - 25) + " " + Recorder::num(1080 / zf / 5.5)))
        << ::testing::PrintToString(ops);
    EXPECT_TRUE(recorder->has("trail") || !config::get_bool("show_player_trail"));
    EXPECT_FALSE(recorder->has("rect " + Recorder::num(1920 / zf) + " " + Recorder::num(1080 / zf)));  // no flash yet

    // After a forced death the white flash covers the target.
    run("t_kill()");
    tick(30);
    ASSERT_TRUE(game->is_dead());
    recorder->ops.clear();
    game->draw(target, 1.0 / 60);
    EXPECT_TRUE(recorder->has("rect " + Recorder::num(1920 / zf) + " " + Recorder::num(1080 / zf)))
        << ::testing::PrintToString(recorder->ops);
}

TEST_F(Game21Frame, APreviewDrawsNoParticlesAndNoMessage) {
    pack.level("p", R"(function onLoad() e_messageAddImportant("hidden", 600) end)");
    game->preview_mode = true;
    start("p");
    tick(2);
    Target target(1024, 768);
    game->draw(target, 1.0 / 60);
    EXPECT_FALSE(recorder->has("trail"));
    EXPECT_FALSE(recorder->has("swap particles"));
    for (const auto& op : recorder->ops) EXPECT_NE(op.rfind("print", 0), 0u) << op;
    EXPECT_EQ(rec().message_text, "HIDDEN");
}

TEST_F(Game21Frame, HeadlessGamesNeverDraw) {
    auto headless = std::make_shared<g21::Game>();
    Target target(800, 600);
    headless->draw(target, 1.0 / 60);
    EXPECT_TRUE(recorder->ops.empty());
    EXPECT_EQ(headless->record().width, 1024);
}

}  // namespace
}  // namespace qv::test
