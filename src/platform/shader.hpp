// GPU shader programs in the program's shader dialect (GLSL 3.30 core underneath). Create, use
// and destroy programs only on the thread that holds the GL context (the main thread).
//
// A pixel shader's code defines
//     vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords)
// receiving the vertex colour, the bound texture, the texture coordinates and the pixel centre in
// render-target pixels with the origin at the top left (y grows downwards), and returning the
// pixel's colour. It may use `qv_sample(tex, uv)` to sample a texture, the interpolated texture
// coordinate `qv_tex_coord` (a vec4: uv, 0, 1) and `qv_screen_size` (the render target's width
// and height in pixels).
//
// A vertex shader's code, when given, defines
//     vec4 vertex(mat4 transform_projection, vec4 vertex_position)
// returning the clip-space position. Vertex attributes: location 0 position (vec2), 1 texture
// coordinate (vec2), 2 colour (vec4, 0..1); locations from 3 on are free for the caller's own.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::platform::shader {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* sample_name = "qv_sample";
inline constexpr const char* tex_coord_name = "qv_tex_coord";
inline constexpr const char* screen_size_name = "qv_screen_size";
inline constexpr const char* transform_projection_name = "qv_transform_projection";
inline constexpr const char* texture_name = "qv_texture";  // on texture unit 0

enum Attribute : unsigned { position = 0, tex_coord = 1, color = 2, first_free_attribute = 3 };

// The complete GLSL texts a program is built from (useful in messages and tests).
std::string pixel_source(const std::string& pixel_code);
std::string vertex_source(const std::string& vertex_code);

class Program : public Handle {
public:
    // Compiles and links; throws Error with the compiler's or linker's message.
    static std::shared_ptr<Program> create(const std::string& pixel_code, const std::string& vertex_code = {});
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::string_view type_name() const override { return "Shader"; }
    unsigned id() const { return id_; }

    // Active uniforms of the linked program (arrays under their plain name) -> location.
    const std::map<std::string, int>& uniforms() const { return uniforms_; }
    bool has_uniform(const std::string& name) const { return uniforms_.count(name) != 0; }
    int location(const std::string& name) const;  // -1 when absent

    // Makes the program current and sets the standard uniforms.
    void use(const float transform_projection[16], float screen_width, float screen_height) const;

private:
    explicit Program(unsigned id);
    unsigned id_ = 0;
    std::map<std::string, int> uniforms_;
};

}  // namespace qv::platform::shader
