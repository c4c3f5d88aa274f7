// Small drawing helpers on top of the drawing state, for code that draws its own vertex lists
// with the program's shaders: the default programs (vertex colour; texture times vertex colour),
// making a program current with the target and transform, binding a texture and sending uniform
// values. Only on the thread that holds the GL context.
#pragma once

#include <memory>
#include <string>

#include "platform/shader.hpp"

namespace qv::platform::draw2d {

// The thread's default program for untextured shapes: each pixel is the vertex colour.
const std::shared_ptr<shader::Program>& colour_program();
// The thread's default program for textured shapes: the texture's colour times the vertex colour.
const std::shared_ptr<shader::Program>& texture_program();
// The thread's program for images drawn in white: the texture's colour alone (the same pixels as
// the textured program with a white vertex colour, for less work per pixel).
const std::shared_ptr<shader::Program>& image_program();

// Binds the current target with its blend mode and makes `program` current with the current
// transform and the target's size. `opaque`: see graphics::prepare_draw.
void use(const shader::Program& program, bool opaque = false);

// Binds `texture` on unit 0, where the programs sample it.
void bind_texture(unsigned texture);

// Sets a uniform of the current program (made current by `use`) to 1 to 4 components; a name the
// program lacks is skipped.
void send_floats(const shader::Program& program, const std::string& name, const float* values, int components);
void send_ints(const shader::Program& program, const std::string& name, const int* values, int components);

}  // namespace qv::platform::draw2d
