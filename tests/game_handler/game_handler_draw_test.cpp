// The game area against a real window and drawing into the game canvas (GL on llvmpipe).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "config.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/test_game.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "settings_fixture.hpp"

namespace gh = qv::game_handler;
namespace gfx = qv::platform::graphics;
namespace window = qv::platform::window;
using qv::platform::Value;
using qv::test::TestGame;

namespace {

class GameHandlerDraw : public qv::test::SettingsTest {
protected:
    std::shared_ptr<TestGame> game = std::make_shared<TestGame>();

    void SetUp() override {
        SettingsTest::SetUp();
        window::use_offscreen_driver();
        gh::load();
        gh::register_game(21, game);
        gh::set_clock([] { return 0.0; });
        qv::game_handler::profile::open_or_new("drawer");
    }
    void TearDown() override {
        qv::game_handler::profile::close();
        window::close();
        SettingsTest::TearDown();
    }

    bool open_window(int w, int h) {
        window::Config c;
        c.width = w;
        c.height = h;
        c.min_width = c.min_height = 0;
        c.visible = false;
        c.msaa = 0;
        try {
            window::open(c);
        } catch (const window::Error&) {
            return false;
        }
        return window::size() == std::make_pair(w, h);
    }
};

TEST_F(GameHandlerDraw, ResizeCentresTheGameArea) {
    struct Case {
        int w, h;
        double x, y;
        int cw, ch;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 1920, 1080},
        {3000, 1080, 540, 0, 1920, 1080},
        {1366, 768, 0.33333333333337123, 0, 1365, 768},
        {1000, 1000, 0, 218.74999999999994, 1000, 562},
    };
    gh::set_version(21);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        if (!open_window(c.w, c.h)) GTEST_SKIP() << "no window of that size";
        gh::process_event("resize", {Value(1), Value(1)});  // the window's size counts, not the event's
        auto [x, y] = gh::get_game_position();
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        ASSERT_TRUE(gh::get_canvas());
        EXPECT_EQ(gh::get_canvas()->width(), c.cw);
        EXPECT_EQ(gh::get_canvas()->height(), c.ch);
    }
    // The resolution setting's change handler makes a new canvas at once.
    qv::config::set("game_resolution_scale", Value(2));
    qv::config::run_change_handler("game_resolution_scale", Value(2));
    EXPECT_EQ(gh::get_canvas()->width(), 500);
    EXPECT_EQ(gh::get_game_dimensions(), std::make_pair(1000, 562));
}

TEST_F(GameHandlerDraw, GamesDrawIntoTheCanvasCentred) {
    if (!open_window(640, 480)) GTEST_SKIP() << "no GL window";
    gh::set_version(21);
    qv::async::busy_await(gh::record_start("pack", "level", Value::table()));

    gh::draw(0.016);
    EXPECT_EQ(game->draws, 0) << "no canvas before the first resize";

    gh::process_event("resize", {});
    ASSERT_TRUE(gh::get_canvas());
    EXPECT_EQ(gh::get_canvas()->height(), 360);
    game->fill = {0, 1, 0, 1};
    gh::draw(0.016);
    EXPECT_EQ(game->draws, 1);
    EXPECT_EQ(game->last_target, std::make_pair(640, 360));
    EXPECT_EQ(game->draw_transform.e, 320);
    EXPECT_EQ(game->draw_transform.f, 180);
    // Afterwards the window is the target again, with a reset transform and ordinary blending.
    EXPECT_FALSE(gfx::get_canvas());
    EXPECT_EQ(gfx::transform().e, 0);
    EXPECT_EQ(gfx::transform().a, 1);
    EXPECT_EQ(gfx::blend_mode(), gfx::BlendMode::alpha);

    std::vector<std::uint8_t> pixels;
    gh::get_canvas()->read_pixels(pixels);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[pixels.size() - 3], 255);
}

// A target canvas that the game canvas would cover exactly (as in a render) gets the game drawn
// straight in, leaving the game canvas as it was; any other target gets it through the canvas.
TEST_F(GameHandlerDraw, ATargetTheGameCoversExactlyIsDrawnIntoDirectly) {
    if (!open_window(640, 360)) GTEST_SKIP() << "no GL window";
    gh::set_version(21);
    qv::async::busy_await(gh::record_start("pack", "level", Value::table()));
    gh::set_game_dimensions(64, 36);
    ASSERT_TRUE(gh::get_canvas());
    const auto colour_at = [](qv::platform::Canvas& c, int x, int y) {
        std::vector<std::uint8_t> p;
        c.read_pixels(p);
        const std::size_t i = (static_cast<std::size_t>(y) * c.width() + x) * 4;
        return std::array<int, 3>{p[i], p[i + 1], p[i + 2]};
    };
    const auto draw_into = [](const std::shared_ptr<qv::platform::Canvas>& target) {
        gfx::set_canvas(target);
        gfx::origin();
        gh::draw(0.016);
    };
    // Another multisampling: through the game canvas, which ends up green.
    auto plain = std::make_shared<qv::platform::Canvas>(64, 36);
    game->fill = {0, 1, 0, 1};
    draw_into(plain);
    EXPECT_EQ(colour_at(*plain, 63, 35), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(colour_at(*gh::get_canvas(), 0, 0), (std::array<int, 3>{0, 255, 0}));

    auto same = std::make_shared<qv::platform::Canvas>(64, 36, gh::get_canvas()->msaa());
    game->fill = {1, 0, 0, 1};
    draw_into(same);
    EXPECT_EQ(colour_at(*same, 0, 0), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(colour_at(*same, 63, 35), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(colour_at(*gh::get_canvas(), 0, 0), (std::array<int, 3>{0, 255, 0})) << "the game canvas is left alone";
    EXPECT_EQ(game->last_target, std::make_pair(64, 36));
    EXPECT_EQ(game->draw_transform.e, 32);
    EXPECT_EQ(game->draw_transform.f, 18);
    // Afterwards as after the copy: the same target, a reset transform, white, ordinary blending.
    EXPECT_EQ(gfx::get_canvas(), same);
    EXPECT_EQ(gfx::transform().e, 0);
    EXPECT_EQ(gfx::color(), (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ(gfx::blend_mode(), gfx::BlendMode::alpha);

    // Not at (0, 0) (a wider area centred in the window): through the game canvas again.
    gh::set_game_dimensions(66, 36);
    auto offset = std::make_shared<qv::platform::Canvas>(gh::get_canvas()->width(), 36, gh::get_canvas()->msaa());
    draw_into(offset);
    EXPECT_EQ(colour_at(*gh::get_canvas(), 0, 0), (std::array<int, 3>{255, 0, 0}));
    gfx::set_canvas(nullptr);
}

TEST_F(GameHandlerDraw, PreviewsDrawIntoTheWindow) {
    if (!open_window(640, 480)) GTEST_SKIP() << "no GL window";
    gh::set_version(21);
    qv::async::busy_await(gh::preview_start("pack", "level", Value::table()));
    gh::draw(0.016);
    EXPECT_EQ(game->last_target, std::make_pair(640, 480));
    EXPECT_EQ(game->draw_transform.e, 320);
    EXPECT_EQ(game->draw_transform.f, 240);
    EXPECT_TRUE(game->preview_seen_in_draw);
    EXPECT_EQ(gh::get_game_dimensions(), std::make_pair(640, 480));
    EXPECT_EQ(gh::get_game_position(), std::make_pair(0.0, 0.0));

    // A resumed attempt keeps its player and text while it draws.
    qv::async::busy_await(gh::preview_start("pack", "level", Value::table(), false, true));
    gh::draw(0.016);
    EXPECT_FALSE(game->preview_seen_in_draw);
    EXPECT_TRUE(game->preview_mode);
}

}  // namespace
