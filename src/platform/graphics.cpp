/*
 * Keeps the drawing state (transform, colour, blend mode, target canvas) and applies it to GL when
 * something is drawn. The setters mostly just store values; `prepare_draw` then binds the target,
 * carries out a waiting clear and sets blending, so it has to run before the draw call. A delayed
 * clear belongs to the target that was current when it was asked for, which is why changing the
 * canvas flushes it first.
 */
#include "platform/graphics.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <optional>

#include "context.hpp"
#include "platform/mesh.hpp"
#include "platform/shader.hpp"
#include "platform/window.hpp"

namespace qv::platform::graphics {

namespace {

struct State {
    Transform transform;
    std::array<double, 4> color{1, 1, 1, 1};
    BlendMode blend = BlendMode::alpha;
    std::shared_ptr<Canvas> canvas;
    std::shared_ptr<shader::Program> image_shader;
    std::unique_ptr<Mesh> quad;
    // A clear of the current target that waits for what comes next.
    std::optional<std::array<float, 4>> pending_clear;
};

State& state() { return local<State>(); }

// The setters pass the current transform as `m`, so the newest call acts on points first: after
// translate(10, 0) and scale(2, 2), x = 1 becomes 2 and then 12.
Transform multiply(const Transform& m, const Transform& n) {
    // m * n: n applies first.
    return Transform{m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b, m.a * n.c + m.c * n.d,
                     m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

}  // namespace

void origin() { state().transform = Transform{}; }
void translate(double x, double y) { state().transform = multiply(state().transform, Transform{1, 0, 0, 1, x, y}); }
void scale(double sx, double sy) { state().transform = multiply(state().transform, Transform{sx, 0, 0, sy, 0, 0}); }
void rotate(double r) {
    double c = std::cos(r), s = std::sin(r);
    state().transform = multiply(state().transform, Transform{c, s, -s, c, 0, 0});
}
const Transform& transform() { return state().transform; }
void set_transform(const Transform& t) { state().transform = t; }
void apply(const Transform& t) { state().transform = multiply(state().transform, t); }

void set_color(double r, double g, double b, double a) { state().color = {r, g, b, a}; }
std::array<double, 4> color() { return state().color; }

void set_blend_mode(BlendMode mode) { state().blend = mode; }
BlendMode blend_mode() { return state().blend; }

void set_canvas(std::shared_ptr<Canvas> canvas) {
    State& s = state();
    // Must run before the assignment, because the flush binds `s.canvas`; afterwards the clear
    // would land on the new target. Setting the same canvas again leaves the clear waiting.
    if (s.canvas != canvas) flush_clear();
    s.canvas = std::move(canvas);
}
std::shared_ptr<Canvas> get_canvas() { return state().canvas; }

std::pair<int, int> target_size() {
    const State& s = state();
    if (s.canvas) return {s.canvas->width(), s.canvas->height()};
    return window::size();
}

namespace {

void bind_target(const State& s) {
    if (s.canvas) {
        s.canvas->bind();
    } else {
        // Framebuffer 0 is the window's own. The viewport is set again because a canvas may have a
        // different size.
        auto [w, h] = window::size();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
    }
}

void clear_bound(const std::array<float, 4>& c) {
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The waiting clear of the bound target, if there is one.
void clear_pending(State& s) {
    if (!s.pending_clear) return;
    clear_bound(*s.pending_clear);
    s.pending_clear.reset();
}

}  // namespace

void prepare_draw(bool opaque) {
    State& s = state();
    bind_target(s);
    clear_pending(s);
    if (opaque) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    if (s.blend == BlendMode::alpha) {
        // Colour is weighted by source alpha, but alpha itself uses a factor of one: a
        // half-transparent pixel on an empty canvas stores alpha 0.5, where the colour factor
        // would give 0.25.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        // Here the source colour is taken as already multiplied by its alpha.
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void clear(double r, double g, double b, double a) {
    State& s = state();
    // This clear covers the whole target, so a waiting one would be wasted work.
    s.pending_clear.reset();
    bind_target(s);
    clear_bound({static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)});
}

void clear_later(double r, double g, double b, double a) {
    // Makes no GL call. A second request before any drawing replaces the first, and `skip_clear`
    // can still cancel it.
    state().pending_clear = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
}

void skip_clear() { state().pending_clear.reset(); }

void flush_clear() {
    State& s = state();
    if (!s.pending_clear) return;
    bind_target(s);
    clear_pending(s);
}

void finish() { glFinish(); }

// Maps pixels to GL's -1 to 1 range, with the matrix in column order. In a 600 pixel high window,
// y = 0 gives 1 (the top) and y = 600 gives -1. On a canvas the sign is turned, so y = 0 gives -1,
// the first row of its texture. A size of zero is replaced by 1 to avoid dividing by zero.
std::array<float, 16> transform_projection() {
    const State& s = state();
    auto [w, h] = target_size();
    double sx = 2.0 / (w > 0 ? w : 1);
    double sy = (s.canvas ? 2.0 : -2.0) / (h > 0 ? h : 1);
    double ty = s.canvas ? -1.0 : 1.0;
    const Transform& t = s.transform;
    // projection (x*sx - 1, y*sy + ty) applied after the transform.
    return {static_cast<float>(sx * t.a), static_cast<float>(sy * t.b), 0, 0,
            static_cast<float>(sx * t.c), static_cast<float>(sy * t.d), 0, 0,
            0, 0, 1, 0,
            static_cast<float>(sx * t.e - 1), static_cast<float>(sy * t.f + ty), 0, 1};
}

void draw(Canvas& canvas, double x, double y) {
    State& s = state();
    // Created at the first draw and kept for later ones. The indices split the four corners into
    // two triangles that share the diagonal from corner 0 to corner 2.
    if (!s.image_shader) {
        s.image_shader = shader::Program::create(
            "vec4 pixel(vec4 color, sampler2D tex, vec2 uv, vec2 screen) { return qv_sample(tex, uv) * color; }\n");
        s.quad = std::make_unique<Mesh>(4, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3});
    }
    unsigned texture = canvas.texture();
    prepare_draw();
    auto m = transform_projection();
    auto [tw, th] = target_size();
    s.image_shader->use(m.data(), static_cast<float>(tw), static_cast<float>(th));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    float r = static_cast<float>(s.color[0]), g = static_cast<float>(s.color[1]);
    float b = static_cast<float>(s.color[2]), a = static_cast<float>(s.color[3]);
    float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    float x1 = x0 + static_cast<float>(canvas.width()), y1 = y0 + static_cast<float>(canvas.height());
    // Corners run around the rectangle in the order the indices expect. The current colour travels
    // in every vertex, and the shader multiplies the sampled texel by it.
    const Vertex v[4] = {{x0, y0, 0, 0, r, g, b, a}, {x1, y0, 1, 0, r, g, b, a},
                         {x1, y1, 1, 1, r, g, b, a}, {x0, y1, 0, 1, r, g, b, a}};
    s.quad->draw(v, 6);
}

}  // namespace qv::platform::graphics
