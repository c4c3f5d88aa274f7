// The 2.1 renderer on a real GL context: batches plain and instanced through the drawing
// transform, the layer shader, a level shader's variants with the script's uniform values, text
// and the flash rectangle, read back from a canvas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <vector>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/gl_renderer.hpp"
#include "compat/game21/shader_compat.hpp"
#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/font.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"

namespace qv::compat::game21 {
namespace {

namespace gfx = platform::graphics;
namespace sh = lua_runtime::shaders;
using Pixel = std::array<int, 4>;

std::string source_file(const std::string& rel) {
    const char* dir = std::getenv("QVANE_SOURCE_DIR");
    std::ifstream in(std::string(dir && *dir ? dir : ".") + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::shared_ptr<full_pack::PackShader> pack_shader(const std::string& legacy) {
    auto t = shader_compat::translate(legacy, "t.frag");
    auto c = shader_compat::compile(t.new_code, t.code, "t.frag");
    if (!c) return nullptr;
    return std::make_shared<full_pack::PackShader>(*c);
}

sh::UniformValue vec4(float r, float g, float b, float a) {
    sh::UniformValue v;
    v.type = sh::UniformType::vec4;
    v.f = {r, g, b, a};
    return v;
}

class GlRendererTest : public ::testing::Test {
protected:
    static constexpr int size = 64;
    Context ctx;
    Context::Scope scope{ctx};
    std::shared_ptr<platform::Canvas> canvas;
    gl_renderer::GlRenderer r;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        ASSERT_TRUE(platform::window::ensure_gl_context());
        canvas = std::make_shared<platform::Canvas>(size, size);
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::set_color(1, 1, 1, 1);
        gfx::clear(0, 0, 0, 1);
    }
    void TearDown() override { gfx::set_canvas(nullptr); }

    Pixel at(int x, int y) {
        canvas->read_pixels(pixels);
        const std::size_t i = (static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    int lit_pixels() {
        canvas->read_pixels(pixels);
        int n = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4) n += (pixels[i] | pixels[i + 1] | pixels[i + 2]) ? 1 : 0;
        return n;
    }
    // A square of `side` at (x, y) in a new quad batch, in one colour.
    static void square(dynamic_quads::Quads& q, double x, double y, double side, double cr, double cg, double cb) {
        q.add_quad(x, y, x + side, y, x + side, y + side, x, y + side, cr, cg, cb, 255);
    }
};

constexpr Pixel black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
    white{255, 255, 255, 255};

// Background panels as the style makes them: `count` of `sides`, a fan around (0, 0).
std::vector<style::Triangle> panels(double sides, double radius, double count, double alpha = 255) {
    std::vector<style::Triangle> out;
    const double div = 2 * std::numbers::pi / sides;
    for (double i = 0; i < count; ++i) {
        const double angle = div * i;
        out.push_back(style::Triangle{{std::cos(angle + div / 2) * radius, std::sin(angle + div / 2) * radius,
                                       std::cos(angle - div / 2) * radius, std::sin(angle - div / 2) * radius, 0, 0},
                                      {40 * i, 90, 200, alpha}});
    }
    return out;
}

TEST_F(GlRendererTest, PanelsThatCoverTheTargetAreToldApartFromOnesThatLeaveAGap) {
    struct Case {
        const char* what;
        std::vector<style::Triangle> fan;
        double x, y, sy, turn;
        bool covers;
    };
    const double s = size;
    const std::vector<Case> cases = {
        {"a hexagon far beyond the corners", panels(6, 4500, 6), s / 2, s / 2, 1, 0.3, true},
        {"a hexagon just beyond them", panels(6, 60, 6), s / 2, s / 2, 1, 0, true},
        {"a hexagon whose edges cut the corners", panels(6, 40, 6), s / 2, s / 2, 1, 0, false},
        {"a triangle", panels(3, 4500, 3), s / 2, s / 2, 1, 0, true},
        {"a fan with a panel missing", panels(6, 4500, 5), s / 2, s / 2, 1, 0, false},
        {"five and a half sides (an open fan)", panels(5.5, 4500, 5), s / 2, s / 2, 1, 0, false},
        {"a fan turning twice", panels(3, 4500, 6), s / 2, s / 2, 1, 0, false},
        {"a centre far off the target", panels(6, 4500, 6), 5000, s / 2, 1, 0, false},
        {"squashed flat by the skew", panels(6, 4500, 6), s / 2, s / 2, 0.005, 0, false},
        {"squashed, still covering", panels(6, 4500, 6), s / 2, s / 2, 0.05, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The batch as the background goes to the GL.
        gl_renderer::GlRenderer drawn;
        drawn.draw_background(c.fan);
        const dynamic_tris::Tris& t = *drawn.background();
        r.origin();
        r.translate(c.x, c.y);
        r.scale(1, c.sy);
        r.rotate(c.turn);
        EXPECT_EQ(gl_renderer::covers_target(t), c.covers);
    }
}

TEST_F(GlRendererTest, TheClearBeforeTheBackgroundStaysWhereThePanelsLeaveAGapOrShowThrough) {
    // What a frame before left, and this frame's clear waiting for the background.
    const auto frame = [&](const std::vector<style::Triangle>& fan) {
        gfx::clear(1, 0, 1, 1);
        gfx::clear_later(0, 0, 0, 1);
        r.origin();
        r.translate(size / 2.0, size / 2.0);
        r.draw_background(fan);
        gfx::flush_clear();
    };
    frame(panels(6, 4500, 6));
    EXPECT_EQ(at(60, 2), (Pixel{200, 90, 200, 255}));  // the panel up right covers it
    frame(panels(6, 10, 6));
    EXPECT_EQ(at(1, 1), black);  // beyond the small hexagon: cleared, nothing of the frame before
    frame(panels(6, 4500, 6, 128));
    EXPECT_EQ(at(60, 2), (Pixel{100, 45, 100, 255}));  // half over the clear's black
}

TEST_F(GlRendererTest, PlainBatchesFollowTheTransform) {
    dynamic_quads::Quads q;
    square(q, 0, 0, 8, 255, 0, 0);
    dynamic_tris::Tris t;
    t.add_tris(0, 0, 16, 0, 0, 16, 0, 255, 0, 255);
    r.translate(32, 32);
    r.scale(2, 1);
    r.draw_quads(q);  // covers x 32..48, y 32..40
    r.origin();
    r.translate(4, 48);
    r.draw_tris(t);   // right angle at (4, 48)
    EXPECT_EQ(at(33, 33), red);
    EXPECT_EQ(at(46, 38), red);
    EXPECT_EQ(at(50, 38), black);  // the scale applies before the translation
    EXPECT_EQ(at(33, 42), black);
    EXPECT_EQ(at(6, 50), green);
    EXPECT_EQ(at(18, 62), black);  // beyond the hypotenuse
    EXPECT_EQ(at(2, 50), black);
}

TEST_F(GlRendererTest, LayersAreInstancesInTheirOwnColourFarthestFirst) {
    dynamic_quads::Quads q;
    square(q, 4, 4, 10, 255, 255, 255);
    // Two layers: the first shifted by (20, 0) in blue, the second by (6, 0) in red, overlapping it.
    q.set_instance_attribute_array("instance_position", "floatvec2", 3, {{20, 0}, {6, 0}});
    q.set_instance_attribute_array("instance_color", "floatvec4", 4, {{0, 0, 255, 255}, {255, 0, 0, 255}});
    r.set_layer_shader();
    r.draw_quads_instanced(q, 2);
    EXPECT_EQ(at(12, 8), red);    // second layer only (the vertex colour is ignored)
    EXPECT_EQ(at(18, 8), red);    // both: the later instance covers the earlier
    EXPECT_EQ(at(30, 8), blue);   // first layer only
    EXPECT_EQ(at(6, 8), black);   // the batch itself is not drawn at offset 0

    dynamic_tris::Tris t;
    t.add_tris(0, 40, 10, 40, 0, 50, 255, 255, 255, 255);
    t.set_instance_attribute_array("instance_position", "floatvec2", 3, {{2, 0}, {40, 0}});
    t.set_instance_attribute_array("instance_color", "floatvec4", 4, {{0, 255, 0, 255}, {0, 0, 255, 255}});
    r.draw_tris_instanced(t, 1);  // only the first of the two
    EXPECT_EQ(at(4, 42), green);
    EXPECT_EQ(at(44, 42), black);
}

// Opaque batches are drawn without blending (the same pixels): whatever is not opaque throughout,
// down to one corner or one layer, still blends, also right after an opaque draw.
TEST_F(GlRendererTest, OnlyWhatIsOpaqueEverywhereCoversWithoutBlending) {
    dynamic_quads::Quads red_under;
    square(red_under, 0, 0, 64, 255, 0, 0);
    struct Case {
        const char* what;
        std::vector<std::optional<double>> more;  // corners 1 to 3
        Pixel expected;                           // in the square's middle
        int within;
    };
    const std::vector<Case> cases = {
        {"opaque", {}, blue, 0},
        // Half way along the diagonal to the transparent corner: about half of each.
        {"a translucent corner", {0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 255}, Pixel{128, 0, 127, 255}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.draw_quads(red_under);
        dynamic_quads::Quads q;
        q.add_quad(16, 16, 48, 16, 48, 48, 16, 48, 0, 0, 255, 255, c.more);
        r.draw_quads(q);
        const Pixel p = at(32, 32);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], c.expected[k], c.within) << k;
    }
    // Half-transparent right after an opaque draw.
    r.draw_quads(red_under);
    dynamic_tris::Tris half;
    half.add_tris(0, 0, 64, 0, 0, 64, 0, 0, 255, 128);
    r.draw_tris(half);
    EXPECT_NEAR(at(8, 8)[0], 127, 2);
    EXPECT_NEAR(at(8, 8)[2], 128, 2);

    // Layers: one translucent instance among opaque ones blends.
    r.draw_quads(red_under);
    dynamic_quads::Quads layers;
    square(layers, 0, 0, 16, 255, 255, 255);
    layers.set_instance_attribute_array("instance_position", "floatvec2", 3, {{0, 0}, {32, 0}});
    layers.set_instance_attribute_array("instance_color", "floatvec4", 4, {{0, 0, 255, 255}, {0, 0, 255, 128}});
    r.set_layer_shader();
    r.draw_quads_instanced(layers, 2);
    EXPECT_EQ(at(8, 8), blue);
    EXPECT_NEAR(at(40, 8)[0], 127, 2);
    EXPECT_NEAR(at(40, 8)[2], 128, 2);
}

TEST_F(GlRendererTest, ALevelShaderVariantReplacesTheColourWithTheScriptsUniform) {
    auto shader = pack_shader("uniform vec4 tint;\nvoid main() {\n    gl_FragColor = gl_Color * tint;\n}\n");
    ASSERT_TRUE(shader);
    dynamic_quads::Quads q;
    square(q, 0, 0, 16, 255, 255, 255);
    shader->send(sh::Variant::shader, "tint", vec4(0, 1, 0, 1));
    r.set_shader(shader.get(), sh::Variant::shader);
    r.draw_quads(q);
    EXPECT_EQ(at(8, 8), green);

    // The instanced variant takes the instance colour in place of the vertex colour.
    shader->send(sh::Variant::instance_shader, "tint", vec4(1, 1, 0, 1));
    q.set_instance_attribute_array("instance_position", "floatvec2", 3, {{32, 0}});
    q.set_instance_attribute_array("instance_color", "floatvec4", 4, {{255, 0, 255, 255}});
    r.set_shader(shader.get(), sh::Variant::instance_shader);
    r.draw_quads_instanced(q, 1);
    EXPECT_EQ(at(40, 8), red);  // magenta times yellow

    // Without a shader the vertex colours come back.
    r.set_shader(nullptr, sh::Variant::shader);
    r.origin();
    r.translate(0, 32);
    r.draw_quads(q);
    EXPECT_EQ(at(8, 40), white);
}

TEST_F(GlRendererTest, TextDrawsInTheColourWithinItsBox) {
    const std::string bytes = source_file("assets/font/OpenSquare-Regular.ttf");
    ASSERT_FALSE(bytes.empty());
    auto font = platform::font::Font::create(bytes, 20, "OpenSquare");
    gl_renderer::GlRenderer text([font] { return font; });
    const double w = text.text_width("HI");
    EXPECT_EQ(w, font->width("HI"));
    ASSERT_GT(w, 4);
    text.set_color(0, 0, 1, 1);
    text.print("HI", 10, 20);
    canvas->read_pixels(pixels);
    int inside = 0, outside = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)) * 4;
            if (!(pixels[i] | pixels[i + 1] | pixels[i + 2])) continue;
            EXPECT_EQ(pixels[i], 0);
            EXPECT_EQ(pixels[i + 1], 0);
            const bool in_box = x >= 10 && x < 10 + w && y >= 20 && y < 20 + font->height();
            (in_box ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // Without a font nothing is measured or drawn.
    gl_renderer::GlRenderer none;
    EXPECT_EQ(none.text_width("HI"), 0);
    gfx::clear(0, 0, 0, 1);
    none.print("HI", 10, 20);
    EXPECT_EQ(lit_pixels(), 0);
}

TEST_F(GlRendererTest, TheFlashRectangleBlendsItsColourOverTheFrame) {
    dynamic_quads::Quads q;
    square(q, 0, 0, 64, 0, 0, 255);
    r.draw_quads(q);
    r.set_color(1, 1, 1, 0.5);
    r.fill_rectangle(0, 0, 32, 64);
    const Pixel left = at(8, 8), right = at(48, 8);
    EXPECT_NEAR(left[0], 128, 2);
    EXPECT_NEAR(left[2], 255, 1);
    EXPECT_EQ(right, blue);
}

TEST_F(GlRendererTest, SpritesAreCentredScaledAndTinted) {
    platform::image::ImageData data;
    data.width = data.height = 4;
    data.rgba.assign(4 * 4 * 4, 255);
    auto image = platform::image::Image::create(data);
    particles::Sprite s;
    s.x = 32;
    s.y = 32;
    s.scale = 2;  // 8x8 around (32, 32)
    s.origin_x = s.origin_y = 2;
    s.color = {1, 0, 0, 1};
    particles::Sprite dead = s;
    dead.x = 8;
    dead.scale = 0;
    r.draw_sprites(*image, {s, dead});
    EXPECT_EQ(at(29, 29), red);
    EXPECT_EQ(at(35, 35), red);
    EXPECT_EQ(at(37, 32), black);
    EXPECT_EQ(at(8, 32), black);
}

}  // namespace
}  // namespace qv::compat::game21
