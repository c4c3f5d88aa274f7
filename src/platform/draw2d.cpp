/*
 * Supplies three stock shader programs and the calls that set up a draw with them or with another
 * program. The programs are compiled on first request and kept in a State obtained from
 * local<State>(). A draw calls use() first, since glUniform writes to the program that is current,
 * then binds its texture and sends its uniforms.
 */
#include "platform/draw2d.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "context.hpp"
#include "platform/graphics.hpp"

namespace qv::platform::draw2d {

namespace {

struct State {
    std::shared_ptr<shader::Program> colour, texture, image;
};

State& state() { return local<State>(); }

}  // namespace

// Returns a reference to the cached pointer; copy the shared_ptr to hold the program independently
// of the cache.
const std::shared_ptr<shader::Program>& colour_program() {
    auto& s = state();
    if (!s.colour)
        s.colour = shader::Program::create(
            "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) { return color; }\n");
    return s.colour;
}

const std::shared_ptr<shader::Program>& texture_program() {
    auto& s = state();
    if (!s.texture)
        s.texture = shader::Program::create(
            "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) {\n"
            "    return qv_sample(tex, texture_coords) * color;\n"
            "}\n");
    return s.texture;
}

// Unlike texture_program, ignores the draw colour, so the texture's own values come out untinted.
const std::shared_ptr<shader::Program>& image_program() {
    auto& s = state();
    if (!s.image)
        s.image = shader::Program::create(
            "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) {\n"
            "    return qv_sample(tex, texture_coords);\n"
            "}\n");
    return s.image;
}

void use(const shader::Program& program, bool opaque) {
    // Runs before the projection and target size are read, so both are those in force after the
    // preparation.
    graphics::prepare_draw(opaque);
    auto m = graphics::transform_projection();
    auto [w, h] = graphics::target_size();
    program.use(m.data(), static_cast<float>(w), static_cast<float>(h));
}

void bind_texture(unsigned texture) {
    // Texture unit 0 stays active afterwards.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// v must hold at least n values. A negative location or an n outside 1 to 4 sends nothing, without
// an error.
void send_floats(const shader::Program& program, const std::string& name, const float* v, int n) {
    const int l = program.location(name);
    if (l < 0) return;
    switch (n) {
    case 1: glUniform1f(l, v[0]); break;
    case 2: glUniform2f(l, v[0], v[1]); break;
    case 3: glUniform3f(l, v[0], v[1], v[2]); break;
    case 4: glUniform4f(l, v[0], v[1], v[2], v[3]); break;
    default: break;
    }
}

// Separate from send_floats because the GL rejects float calls for int and sampler uniforms.
void send_ints(const shader::Program& program, const std::string& name, const int* v, int n) {
    const int l = program.location(name);
    if (l < 0) return;
    switch (n) {
    case 1: glUniform1i(l, v[0]); break;
    case 2: glUniform2i(l, v[0], v[1]); break;
    case 3: glUniform3i(l, v[0], v[1], v[2]); break;
    case 4: glUniform4i(l, v[0], v[1], v[2], v[3]); break;
    default: break;
    }
}

}  // namespace qv::platform::draw2d
