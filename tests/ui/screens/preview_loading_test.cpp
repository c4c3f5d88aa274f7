// The minimal level preview drawn from records in a fake mirror, and the loading screen's bar.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/graphics.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "ui/screens/levelselect/level_preview.hpp"
#include "ui/screens/loading.hpp"

namespace qv::test::ui {
namespace {

namespace pv = qv::ui::screens::levelselect::level_preview;
using platform::Value;

// Background colours repeat over the sides, so six sides with the two defaults alternate red and
// green. The backgrounds list must not be empty, because its size is the divisor. The ring is
// white and the cap blue, so each part can be told apart by one pixel.
Value record(int sides, double speed, std::vector<std::array<double, 4>> backgrounds = {{1, 0, 0, 1}, {0, 1, 0, 1}}) {
    pv::PreviewRecord r;
    r.sides = sides;
    r.rotation_speed = speed;
    for (int i = 0; i < sides; ++i) r.background_colors.push_back(backgrounds[i % backgrounds.size()]);
    r.pivot_color = {1, 1, 1, 1};
    r.cap_color = {0, 0, 1, 1};
    return r.to_value();
}

class Preview : public ElementsDrawTest {
protected:
    Value mirror = Value::table();
    int requests = 0;
    void SetUp() override {
        ElementsDrawTest::SetUp();
        pv::Sources s;
        // Calls done before returning, so a request has finished by the time set() returns.
        s.request = [this](const std::string&, double, const std::string&, std::function<void()> done) {
            ++requests;
            done();
        };
        // A null result means that no record has arrived for the key.
        s.mirrored = [this](const std::string& key) -> const Value* {
            const Value& v = mirror.get(Value(key));
            return v.is_nil() ? nullptr : &v;
        };
        pv::set_sources(s);
    }
    // The key is fixed, so previews must be set with version 21 and "pack". Each call replaces the
    // whole map, leaving only the level put last.
    void put(const std::string& level, Value r) {
        Value map = Value::table();
        map.set(Value(level), std::move(r));
        mirror.set(Value("preview_data_21_pack"), map);
    }
    void draw_at_centre(pv::preview& p) {
        namespace gfx = platform::graphics;
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        // Moves the preview's centre to pixel (100, 100), the point all the probes are measured
        // from.
        gfx::translate(100, 100);
        p.draw(false);
        gfx::set_canvas(nullptr);
        canvas->read_pixels(pixels);
    }
};

TEST_F(Preview, NothingBeforeTheRecordArrives) {
    pv::preview p;
    p.set(21, "pack", "l");
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(p.key, "preview_data_21_pack");
    // The request has completed, but the mirror is still empty, so drawing leaves the cleared
    // black canvas.
    EXPECT_FALSE(p.has_data());
    draw_at_centre(p);
    EXPECT_EQ(at(100, 100), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(p.vertices().empty());
}

TEST_F(Preview, ThreeSidesThreeSectorsFirstCornerAtTwoThirdsPi) {
    put("l", record(3, 0));
    pv::preview p;
    p.set(21, "pack", "l");
    draw_at_centre(p);
    // Three corners with an x and a y each.
    ASSERT_EQ(p.vertices().size(), 6u);
    // This comes to π/6, so the first corner lies at about (41.57, 24) on a circle of radius 48.
    const double u = 2 * std::numbers::pi / 3 - std::numbers::pi / 2;
    EXPECT_NEAR(p.vertices()[0], std::cos(u) * 48, 1e-9);
    EXPECT_NEAR(p.vertices()[1], std::sin(u) * 48, 1e-9);
}

TEST_F(Preview, SixSidedPixels) {
    put("l", record(6, 0));
    pv::preview p;
    p.set(21, "pack", "l");
    draw_at_centre(p);
    // The cap in the centre, the ring just outside it, the sectors beyond.
    EXPECT_EQ(at(100, 100), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(at(100, 100 - 17), (std::array<int, 3>{255, 255, 255}));
    // Sector 1 (red) spans the angles -π/6 .. π/6 around +x; sector 2 (green) the next one.
    EXPECT_EQ(at(100 + 35, 100), (std::array<int, 3>{255, 0, 0}));
    // With y growing downwards this is the angle π/2, the far edge of the second sector. The
    // pixel's centre lies half a pixel to the right, so it is still green and not the red of the
    // third.
    EXPECT_EQ(at(100, 100 + 35), (std::array<int, 3>{0, 255, 0}));
    // Beyond the corner radius of 48, so nothing is drawn here.
    EXPECT_EQ(at(100 + 60, 100), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(Preview, FullWindowTurnsByTheSpeedAndAReloadKeepsTheAngle) {
    put("l", record(6, 0));
    pv::preview p;
    p.set(21, "pack", "l");
    // Each full-window draw below counts as half a second, so a speed of 2 turns the preview by 1.
    pv::preview::set_frame_duration(0.5);
    p.draw(true);
    EXPECT_EQ(p.rotation, 0);
    put("l", record(4, 2));
    // draw() picks up the replaced record without another set(): four corners make 8 numbers, and
    // the rotation goes from 0 to 0 - 2 * 0.5 = -1.
    p.draw(true);
    EXPECT_EQ(p.vertices().size(), 8u);
    EXPECT_EQ(p.rotation, -1);
    put("l", record(5, -2));
    p.draw(true);
    EXPECT_EQ(p.vertices().size(), 10u);
    // The angle carries over the reload: -1 + 2 * 0.5 = 0. Starting again from zero would give 1.
    EXPECT_EQ(p.rotation, 0);
}

TEST_F(OverlayTest, LoadingScreenTextAndBar) {
    namespace loading = qv::ui::screens::loading;
    auto root = loading::create();
    qv::ui::register_screen("loading", [root] { return root; });
    qv::ui::open_screen("loading");
    auto* s = loading::current();
    EXPECT_EQ(s->text->text_value(), "Loading...");
    EXPECT_EQ(s->done_part->width, 0);
    // At zero progress the whole bar belongs to the remaining part.
    EXPECT_GT(s->left_part->width, 0);
    loading::set_progress(0.25);
    // The widths may differ by up to one unit from the exact share.
    EXPECT_NEAR(s->done_part->width, s->bar->width / 4, 1);
    loading::set_progress(1);
    EXPECT_NEAR(s->done_part->width, s->bar->width, 1);
    loading::set_text("Loading packs");
    EXPECT_EQ(s->text->text_value(), "Loading packs");
}

}  // namespace
}  // namespace qv::test::ui
