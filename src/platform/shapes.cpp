#include "platform/shapes.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <memory>

#include "context.hpp"
#include "platform/draw2d.hpp"
#include "platform/draw_state.hpp"
#include "platform/gpu_release.hpp"
#include "platform/graphics.hpp"
#include "platform/mesh.hpp"

namespace qv::platform::shapes {

namespace {

struct State {
    unsigned white = 0;
    std::unique_ptr<Mesh> mesh;
    std::size_t capacity = 0;
    std::unique_ptr<Mesh> list_mesh;  // triangles one after another, no indices
    std::size_t list_capacity = 0;
    std::unique_ptr<Mesh> quad_mesh;  // four corners a quad, two triangles each
    std::size_t quad_capacity = 0;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    ~State() {
        if (white) {
            unsigned t = white;
            gpu_release::release([t] { glDeleteTextures(1, &t); });
        }
    }
};

State& state() { return local<State>(); }

unsigned white_texture() {
    State& s = state();
    if (!s.white) {
        const unsigned char pixel[4] = {255, 255, 255, 255};
        glGenTextures(1, &s.white);
        glBindTexture(GL_TEXTURE_2D, s.white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return s.white;
}

// What a shape is drawn with when the current-shader slot is empty. The plainest program that
// gives the same pixels: llvmpipe's cost per pixel grows with every texture sample.
enum class Fill { colour, texture, image };

const shader::Program& program_for(Fill fill) {
    const auto& current = draw_state::get_shader();
    if (current) return *current;
    switch (fill) {
    case Fill::colour: return *draw2d::colour_program();  // the white texture times the colour
    case Fill::image: return *draw2d::image_program();    // the texture times white
    case Fill::texture: break;
    }
    return *draw2d::texture_program();
}

// Binds the target and the program for a draw. An opaque colour of the default program is
// drawn without blending: both blend modes then give the source exactly (its alpha is 1, the
// target's share 0), and the GL need not read the target.
void use_for(Fill fill) {
    draw2d::use(program_for(fill), fill == Fill::colour && !draw_state::get_shader() && graphics::color()[3] == 1);
}

// Draws the state's vertex list as a triangle fan from vertex 0 with `texture` bound.
void draw_fan(unsigned texture, Fill fill) {
    State& s = state();
    const std::size_t n = s.vertices.size();
    if (n < 3) return;
    if (n > s.capacity) {
        s.capacity = n < 16 ? 16 : n;
        s.indices.clear();
        for (std::uint32_t i = 1; i + 1 < s.capacity; ++i) {
            s.indices.push_back(0);
            s.indices.push_back(i);
            s.indices.push_back(i + 1);
        }
        s.mesh = std::make_unique<Mesh>(s.capacity, s.indices);
    }
    use_for(fill);
    draw2d::bind_texture(texture);
    s.mesh->draw(s.vertices.data(), (n - 2) * 3, 1, n);
}

// Draws the state's vertex list as independent triangles with `texture` bound.
void draw_list(unsigned texture, Fill fill) {
    State& s = state();
    const std::size_t n = s.vertices.size() / 3 * 3;
    if (n == 0) return;
    if (n > s.list_capacity) {
        s.list_capacity = std::max<std::size_t>(n, 96);
        s.list_mesh = std::make_unique<Mesh>(s.list_capacity);
    }
    use_for(fill);
    draw2d::bind_texture(texture);
    s.list_mesh->draw(s.vertices.data(), n, 1, n);
}

// Draws the state's vertex list as quads of four corners, each fanned from its first corner.
void draw_quads(unsigned texture, Fill fill) {
    State& s = state();
    const std::size_t quads = s.vertices.size() / 4;
    if (quads == 0) return;
    if (quads > s.quad_capacity) {
        s.quad_capacity = std::max<std::size_t>(quads, 16);
        s.quad_mesh = std::make_unique<Mesh>(s.quad_capacity * 4, quad_indices(s.quad_capacity));
    }
    use_for(fill);
    draw2d::bind_texture(texture);
    s.quad_mesh->draw(s.vertices.data(), quads * 6, 1, quads * 4);
}

void add_vertex(double x, double y, float u, float v) {
    const auto c = graphics::color();
    state().vertices.push_back(Vertex{static_cast<float>(x), static_cast<float>(y), u, v, static_cast<float>(c[0]),
                                      static_cast<float>(c[1]), static_cast<float>(c[2]), static_cast<float>(c[3])});
}

}  // namespace

void rectangle(double x, double y, double width, double height) {
    state().vertices.clear();
    add_vertex(x, y, 0, 0);
    add_vertex(x + width, y, 1, 0);
    add_vertex(x + width, y + height, 1, 1);
    add_vertex(x, y + height, 0, 1);
    draw_fan(white_texture(), Fill::colour);
}

void polygon(const std::vector<double>& vertices) {
    state().vertices.clear();
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) add_vertex(vertices[i], vertices[i + 1], 0, 0);
    draw_fan(white_texture(), Fill::colour);
}

void triangles(const std::vector<double>& vertices) {
    state().vertices.clear();
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) add_vertex(vertices[i], vertices[i + 1], 0, 0);
    draw_list(white_texture(), Fill::colour);
}

void quads(const std::vector<double>& vertices) {
    state().vertices.clear();
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) add_vertex(vertices[i], vertices[i + 1], 0, 0);
    state().vertices.resize(state().vertices.size() / 4 * 4);
    draw_quads(white_texture(), Fill::colour);
}

void image(Canvas& canvas, double x, double y) {
    unsigned texture = canvas.texture();
    state().vertices.clear();
    add_vertex(x, y, 0, 0);
    add_vertex(x + canvas.width(), y, 1, 0);
    add_vertex(x + canvas.width(), y + canvas.height(), 1, 1);
    add_vertex(x, y + canvas.height(), 0, 1);
    const auto c = graphics::color();
    const bool white = c[0] == 1 && c[1] == 1 && c[2] == 1 && c[3] == 1;
    draw_fan(texture, white ? Fill::image : Fill::texture);
}

}  // namespace qv::platform::shapes
