// Legacy 2.1 fragment shaders, written for the fixed pipeline's built-in names, turned into pixel
// shaders of the platform's dialect and compiled in the three variants the 2.1 game draws with.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/shader.hpp"

namespace qv::compat::game21::shader_compat {

// A shader that cannot be translated (a switch over no plain variable).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Translation {
    std::string code;      // the legacy text after the name replacements, wrapped
    std::string new_code;  // the finished pixel shader text
    std::string filename;
};

struct CompiledShader {
    std::map<std::string, std::string> uniforms;  // name -> GLSL type as written, only those the plain shader has
    std::shared_ptr<platform::shader::Program> shader;
    std::shared_ptr<platform::shader::Program> instance_shader;
    std::shared_ptr<platform::shader::Program> text_shader;
};

// The vertex stage of the instanced variants and of the renderer's layer shader: each vertex
// moved by `instance_position` (location 3), coloured by `instance_color` / 255 (location 4).
inline constexpr const char* instance_vertex_code =
    "layout(location = 3) in vec2 instance_position;\n"
    "layout(location = 4) in vec4 instance_color;\n"
    "out vec4 instance_color_out;\n"
    "vec4 vertex(mat4 transform_projection, vec4 vertex_position) {\n"
    "    instance_color_out = instance_color / 255.0;\n"
    "    vertex_position.xy += instance_position;\n"
    "    return transform_projection * vertex_position;\n"
    "}\n";

// Pure text work; runs in any thread. Throws Error when a switch cannot be translated.
Translation translate(const std::string& legacy_code, const std::string& filename);

// Main thread only (creates GPU objects). `declarations` is the text the uniform declarations are
// read from (the translation's `code`). Nothing when any variant fails; the failure is logged.
std::optional<CompiledShader> compile(const std::string& new_code, const std::string& declarations,
                                      const std::string& filename);

}  // namespace qv::compat::game21::shader_compat
