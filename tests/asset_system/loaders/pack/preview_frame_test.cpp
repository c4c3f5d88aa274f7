// The preview of every example level of 1.92, 2.0 and 2.1 against the first frame the game draws of
// it: side count, pivot and cap from the game's style once the level has started, and each
// background panel probed in that frame at 1920x1080 on a real GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../pack_support.hpp"
#include "asset_system/loaders/pack/preview.hpp"
#include "asset_system/loaders/pack/preview_styles.hpp"
#include "async.hpp"
#include "compat/game192.hpp"
#include "compat/game192/gl_renderer.hpp"
#include "compat/game20.hpp"
#include "compat/game20/gl_renderer.hpp"
#include "compat/game21.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/gl_renderer.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/pulse.hpp"
#include "compat/game21/rotation.hpp"
#include "game_module.hpp"
#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"

using namespace qv::test::packs;
namespace pv = qv::asset_system::loaders::pack::preview;
namespace g192 = qv::compat::game192;
namespace g20 = qv::compat::game20;
namespace g21 = qv::compat::game21;
namespace gfx = qv::platform::graphics;
using qv::platform::Value;

namespace {

constexpr int width = 1920, height = 1080;
// Far enough out to miss the pivot, the cap, the player and the pivot's 3D layers, close enough
// to stay on the screen.
constexpr double probe_radius = 200;

// Levels whose start the preview cannot show by design: it sketches the style as selected,
// with every odd last panel darkened.
const std::map<std::string, std::string> left_out = {
    {"glow", "turns darken off in onInit (and draws its background through a shader)"},
};

const std::map<std::string, std::string> pack_ids21 = {
    {"qv_core21", "qvexamples_Quorvane_examples_Core_Patterns_1"},
    {"qv_showcase21", "qvexamples_Quorvane_examples_Showcase_2"},
};

struct Target : qv::game_module::DrawTarget {
    std::pair<int, int> dimensions() const override { return {width, height}; }
};

struct Point {
    double x, y;
};

// A game point on the screen, through the game's transform: rotation, vertical skew, scale,
// from the target's centre.
Point to_screen(double x, double y, double scale, double skew, double radians) {
    const double rx = x * std::cos(radians) - y * std::sin(radians);
    const double ry = (x * std::sin(radians) + y * std::cos(radians)) * skew;
    return {width / 2.0 + scale * rx, height / 2.0 + scale * ry};
}

// The probe direction of a panel: between its two outer corners.
Point towards(double x, double y) {
    const double len = std::hypot(x, y);
    return {x / len * probe_radius, y / len * probe_radius};
}
Point probe(double x1, double y1, double x2, double y2) { return towards((x1 + x2) / 2, (y1 + y2) / 2); }

struct PreviewFrameTest : PackTest {
    std::shared_ptr<qv::platform::Canvas> canvas;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        ASSERT_TRUE(qv::platform::window::ensure_gl_context());
        PackTest::SetUp();
        canvas = std::make_shared<qv::platform::Canvas>(width, height);
    }
    void TearDown() override {
        gfx::set_canvas(nullptr);
        gfx::origin();
        g21::lua_runtime::shutdown();
        PackTest::TearDown();
    }

    std::map<std::string, pv::PreviewRecord> previews(double version, const std::string& folder) {
        Value map = get(pv::preview_key(version, folder), "pack.compat.preview_data", {Value(version), Value(folder)});
        std::map<std::string, pv::PreviewRecord> out;
        EXPECT_TRUE(map.is_table());
        if (!map.is_table()) return out;
        for (const auto& [k, v] : map.as_table().hash) out[k.as_string()] = pv::PreviewRecord::from_value(v);
        return out;
    }

    // As the game handler draws into its canvas: cleared, origin at the centre.
    void draw(qv::game_module::GameModule& game) {
        gfx::set_canvas(canvas);
        gfx::clear(0, 0, 0, 1);
        gfx::origin();
        gfx::translate(width / 2.0, height / 2.0);
        gfx::set_color(1, 1, 1, 1);
        Target target;
        game.draw(target, 1.0 / 60);
        gfx::set_canvas(nullptr);
        gfx::origin();
        canvas->read_pixels(pixels);
    }

    void expect_pixel(Point p, const pv::Color& want, int panel) const {
        const auto i = (static_cast<std::size_t>(std::floor(p.y)) * width + static_cast<std::size_t>(std::floor(p.x))) * 4;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(pixels[i + k], want[k] * 255, 2)
                << "panel " << panel << " component " << k << " at " << p.x << ", " << p.y;
        }
    }

    static void expect_color(const pv::Color& got, const std::array<double, 4>& want255, const char* what) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want255[k] / 255, 1e-9) << what << " component " << k;
    }
};

TEST_F(PreviewFrameTest, EveryExampleLevelOfTwoPointOneStartsAsItsPreview) {
    mount_examples({"21"});
    g21::full_pack::set_source(g21::full_pack::folder_source("packs21/"));
    int checked = 0;
    for (const auto& [folder, pack_id] : pack_ids21) {
        for (const auto& [level, record] : previews(21, folder)) {
            if (left_out.count(level)) continue;
            SCOPED_TRACE(folder + " " + level);
            g21::Options o;
            o.headless = false;
            o.renderer = std::make_shared<g21::gl_renderer::GlRenderer>();
            o.game_dimensions = [] { return std::pair{width, height}; };
            auto game = std::make_shared<g21::Game>(std::move(o));
            qv::async::await(game->init());
            auto started = game->start(pack_id, level, Value::table());
            ASSERT_TRUE(started.resolved()) << (started.result().empty() ? std::string() : started.result()[0].as_string());

            auto& g = game->record();
            EXPECT_EQ(record.sides, g.level_status.sides);
            expect_color(record.pivot_color, g.style.get_main_color(), "pivot");
            expect_color(record.cap_color, g.style.get_cap_color_result(), "cap");

            draw(*game);
            const auto& panels = g.style.background();
            ASSERT_EQ(panels.size(), record.background_colors.size());
            const double zoom = g21::pulse::get_zoom(g.status, g.level_status, 1 / std::max(1024.0 / width, 768.0 / height), true);
            const double skew = 1 / (1 + g.style.fields.pseudo_3D_skew * g.status.pulse3D);
            const double radians = g21::rotation::apply(g.current_rotation) * g21::player::deg_to_rad;
            for (std::size_t j = 0; j < panels.size(); ++j) {
                const auto& xy = panels[j].xy;
                const Point d = probe(xy[0], xy[1], xy[2], xy[3]);
                expect_pixel(to_screen(d.x, d.y, zoom, skew, radians), record.background_colors[j], static_cast<int>(j + 1));
            }
            game.reset();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3) << "drill, echo and orbit";
}

// A 1.92 or 2.0 game, whose frames are 2.0 frame descriptions: each level of the folder started
// as the first attempt and drawn once; `cap` gives the cap colour of the game's style.
template <class Game, class Make, class Cap>
void expect_legacy_previews(PreviewFrameTest& t, double version, const std::string& folder, std::size_t levels_in_pack,
                            Make make, Cap cap) {
    auto levels = t.previews(version, folder);
    EXPECT_EQ(levels.size(), levels_in_pack);
    for (const auto& [level, record] : levels) {
        if (left_out.count(level)) continue;
        SCOPED_TRACE(folder + " " + level);
        std::shared_ptr<Game> game = make();
        qv::async::busy_await(game->init());
        game->first_play = true;
        qv::async::busy_await(game->start(folder, level, Value::table()));

        // The legacy styles compute their colours as a frame is made.
        t.draw(*game);
        auto& g = game->record();
        const auto f = game->make_frame(width, height);
        EXPECT_EQ(record.sides, f.panels.size()) << "the sides drawn";
        PreviewFrameTest::expect_color(record.pivot_color, g.style.get_main_color(), "pivot");
        PreviewFrameTest::expect_color(record.cap_color, cap(g.style), "cap");
        ASSERT_EQ(f.panels.size(), record.background_colors.size());
        for (std::size_t j = 0; j < f.panels.size(); ++j) {
            // A panel is the centre and two outer corners, the centre first in 2.0 and last in
            // A 1.92 panel: the sum of the three points lies between the corners.
            const auto& p = f.panels[j].points;
            const Point d = towards(p[0] + p[2] + p[4], p[1] + p[3] + p[5]);
            t.expect_pixel(to_screen(d.x, d.y, f.scale, f.skew, f.rotation * M_PI / 180), record.background_colors[j],
                           static_cast<int>(j + 1));
        }
        game.reset();
    }
}

TEST_F(PreviewFrameTest, EveryExampleLevelOfTwoPointZeroStartsAsItsPreview) {
    mount_examples({"20"});
    expect_legacy_previews<g20::Game>(
        *this, 20, "qv_basics20", 3,
        [] {
            g20::Options o;
            o.headless = false;
            o.renderer = std::make_shared<g20::gl_renderer::GlRenderer>();
            return std::make_shared<g20::Game>(std::move(o));
        },
        [](const auto& style) { return style.get_color(2); });
}

TEST_F(PreviewFrameTest, EveryExampleLevelOfOnePointNineTwoStartsAsItsPreview) {
    mount_examples({"192"});
    expect_legacy_previews<g192::Game>(
        *this, 192, "qv_basics192", 3,
        [] {
            g192::Options o;
            o.headless = false;
            g192::gl_renderer::install(o);
            return std::make_shared<g192::Game>(std::move(o));
        },
        [](const auto& style) { return style.get_second_color(); });
}

}  // namespace
