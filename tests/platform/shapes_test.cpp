// Shapes on llvmpipe: a triangle list against one polygon per triangle, and an outline's coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/draw2d.hpp"
#include "platform/draw_state.hpp"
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

TEST_F(Shapes, ABoxOutlineDrawsTheSamePixelsAsItsMitredTriangles) {
    // Box outlines are drawn as four rectangles: every pixel and sample as the two triangles a
    // side would give, on whole and fractional corners, in both windings, half transparent so
    // that a pixel covered twice (alpha 0.75) or missed (0) shows. A width past the box's size
    // falls back to the triangles.
    struct Case {
        std::vector<double> corners;
        double width;
    };
    const Case cases[] = {
        {{10, 10, 30, 10, 30, 30, 10, 30}, 4},
        {{10, 30, 30, 30, 30, 10, 10, 10}, 4},                      // the other winding
        {{4.25, 7.5, 41.75, 7.5, 41.75, 20.125, 4.25, 20.125}, 1.5}, // fractional
        {{6.5, 6.5, 40.5, 6.5, 40.5, 40.5, 6.5, 40.5}, 1},
        {{20, 20, 28, 20, 28, 28, 20, 28}, 12},                      // wider than the box
    };
    for (int msaa : {0, 4}) {
        for (const auto& c : cases) {
            auto colour = [] { gfx::set_color(1, 0.5, 0.25, 0.5); };
            const auto as_box = draw(48, msaa, [&] {
                colour();
                qv::platform::outline::polygon(c.corners, c.width);
            });
            const auto as_triangles = draw(48, msaa, [&] {
                colour();
                shapes::triangles(qv::platform::outline::polygon_triangles(c.corners, c.width));
            });
            // Single-sampled canvases are filled on llvmpipe's fast path, whose 8-bit arithmetic
            // may round a half-transparent pixel one step the other way.
            const int tolerance = msaa == 0 ? 1 : 0;
            int worst = 0;
            for (std::size_t i = 0; i < as_box.size(); ++i) worst = std::max(worst, std::abs(as_box[i] - as_triangles[i]));
            EXPECT_LE(worst, tolerance) << "msaa " << msaa << ", width " << c.width << ", first corner " << c.corners[0]
                                        << ", " << c.corners[1];
        }
    }
}

TEST_F(Shapes, OpaqueFillsGiveThePixelsOfBlendedOnes) {
    // Opaque colours are drawn without blending: the same pixels as blending them, partly
    // covered samples of a slanted edge included, and a later transparent shape still blends.
    // The default textured program in the shader slot forces the blended draw.
    auto scene = [] {
        gfx::set_color(0.2, 0.4, 0.6, 0.5);
        shapes::rectangle(0, 0, 48, 48);
        gfx::set_color(1, 0.5, 0, 1);
        shapes::polygon({3.5, 2, 44, 9.25, 12, 45});
        qv::platform::outline::polygon({6, 6, 40, 6, 40, 40, 6, 40}, 3);
        gfx::set_color(0, 0, 1, 0.5);
        shapes::rectangle(8, 20, 30, 10);
    };
    for (int msaa : {0, 4}) {
        for (auto mode : {gfx::BlendMode::alpha, gfx::BlendMode::premultiplied}) {
            gfx::set_blend_mode(mode);
            const auto plain = draw(48, msaa, scene);
            const auto blended = draw(48, msaa, [&] {
                qv::platform::draw_state::set_shader(qv::platform::draw2d::texture_program());
                scene();
                qv::platform::draw_state::set_shader(nullptr);
            });
            gfx::set_blend_mode(gfx::BlendMode::alpha);
            // Single-sampled canvases: the plain colour program is on llvmpipe's fast path,
            // whose 8-bit arithmetic may round a blended pixel one step the other way.
            int worst = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(plain[i] - blended[i]));
            EXPECT_LE(worst, msaa == 0 ? 1 : 0) << "msaa " << msaa << ", mode " << static_cast<int>(mode);
        }
    }
}

}  // namespace
