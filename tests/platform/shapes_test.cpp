// Shapes on llvmpipe: a triangle list against one polygon per triangle, and an outline's coverage.
#include <gtest/gtest.h>

#include <functional>

#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "platform/window.hpp"

namespace {

namespace gfx = qv::platform::graphics;
namespace shapes = qv::platform::shapes;

class Shapes : public testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};

    void SetUp() override {
        qv::platform::window::use_offscreen_driver();
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
    }
    std::vector<std::uint8_t> draw(int size, int msaa, const std::function<void()>& f) {
        auto canvas = std::make_shared<qv::platform::Canvas>(size, size, msaa);
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        f();
        gfx::set_canvas(nullptr);
        std::vector<std::uint8_t> pixels;
        canvas->read_pixels(pixels);
        return pixels;
    }
};

TEST_F(Shapes, ATriangleListDrawsLikeOnePolygonPerTriangleInOrder) {
    // Overlapping, half transparent, in two colours: any change of order or of a corner shows.
    const std::vector<double> list = {4, 4, 40, 6, 10, 44, 20, 2, 46, 30, 6, 30, 12.5, 12.5, 30.25, 40.75, 2, 46};
    auto colour = [](std::size_t t) { gfx::set_color(t % 2 ? 0.2 : 1, 0.5, t % 2 ? 1 : 0, 0.5); };
    for (int msaa : {0, 4}) {
        const auto one_draw = draw(48, msaa, [&] {
            for (std::size_t t = 0; t < 3; ++t) {
                colour(t);
                shapes::triangles({list.begin() + t * 6, list.begin() + t * 6 + 6});
            }
            gfx::set_color(1, 0.5, 0, 0.5);
            shapes::triangles(std::vector<double>(list.begin(), list.end()));
        });
        const auto one_each = draw(48, msaa, [&] {
            for (std::size_t t = 0; t < 3; ++t) {
                colour(t);
                shapes::polygon({list.begin() + t * 6, list.begin() + t * 6 + 6});
            }
            gfx::set_color(1, 0.5, 0, 0.5);
            for (std::size_t t = 0; t < 3; ++t) shapes::polygon({list.begin() + t * 6, list.begin() + t * 6 + 6});
        });
        EXPECT_EQ(one_draw, one_each) << "msaa " << msaa;
    }
}

TEST_F(Shapes, AnOutlineCoversItsEdgesAndCornersOnly) {
    const int size = 40;
    const auto pixels = draw(size, 0, [] {
        gfx::set_color(1, 1, 1, 1);
        qv::platform::outline::polygon({10, 10, 30, 10, 30, 30, 10, 30}, 4);
    });
    auto lit = [&](int x, int y) { return pixels[(static_cast<std::size_t>(y) * size + x) * 4] > 128; };
    struct Probe {
        int x, y;
        bool on;
    };
    const Probe probes[] = {{10, 20, true}, {29, 20, true}, {20, 10, true}, {20, 29, true},  // the four sides
                            {8, 8, true},   {31, 31, true},                                  // mitred corners
                            {20, 20, false}, {14, 14, false},                                // inside
                            {3, 3, false},  {36, 20, false}};                                // outside
    for (const auto& p : probes) EXPECT_EQ(lit(p.x, p.y), p.on) << p.x << ", " << p.y;
}

}  // namespace
