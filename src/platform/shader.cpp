/*
 * Wraps the caller's pixel and vertex functions in complete GLSL texts, compiles and links them,
 * and records where the active uniforms live. Failures at any of these stages surface as Error
 * with the driver's log, after the GL objects made so far are deleted. A finished program keeps
 * its name-to-location map, which use() consults on each call to set the standard uniforms. All of
 * it needs a current GL context.
 */
#include "platform/shader.hpp"

#include "platform/gpu_release.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

namespace qv::platform::shader {

namespace {

// The length GL reports includes the terminating zero, so that is trimmed along with trailing
// newlines. A length of 0 gives an empty string.
std::string shader_log(GLuint s) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) glGetShaderInfoLog(s, len, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

std::string program_log(GLuint p) {
    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) glGetProgramInfoLog(p, len, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Returns a shader object that the caller must delete. On failure the log is fetched before the
// object is deleted, since it goes away with it.
GLuint compile_stage(GLenum type, const std::string& source) {
    GLuint s = glCreateShader(type);
    if (!s) throw Error("Could not create a shader object");
    const char* text = source.c_str();
    const GLint len = static_cast<GLint>(source.size());
    glShaderSource(s, 1, &text, &len);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = shader_log(s);
        glDeleteShader(s);
        throw Error(std::string(type == GL_VERTEX_SHADER ? "vertex" : "pixel") + " shader: " + log);
    }
    return s;
}

// Stands in when the caller passes no vertex code.
constexpr const char* default_vertex =
    "vec4 vertex(mat4 transform_projection, vec4 vertex_position) {\n"
    "    return transform_projection * vertex_position;\n"
    "}\n";

}  // namespace

// The #line directive restarts numbering so that compiler messages count lines within the caller's
// code. gl_FragCoord has its origin at the bottom left, so y is flipped: in a 600 pixel high
// target, 0.5 becomes 599.5.
std::string pixel_source(const std::string& pixel_code) {
    std::string s =
        "#version 330 core\n"
        "uniform sampler2D qv_texture;\n"
        "uniform vec2 qv_screen_size;\n"
        "in vec4 qv_tex_coord;\n"
        "in vec4 qv_vertex_color;\n"
        "out vec4 qv_frag_color;\n"
        "vec4 qv_sample(sampler2D s, vec2 uv) { return texture(s, uv); }\n"
        "#line 1\n";
    s += pixel_code;
    s +=
        "\nvoid main() {\n"
        "    vec2 screen = vec2(gl_FragCoord.x, qv_screen_size.y - gl_FragCoord.y);\n"
        "    qv_frag_color = pixel(qv_vertex_color, qv_texture, qv_tex_coord.xy, screen);\n"
        "}\n";
    return s;
}

// The attribute locations here must stay equal to the Attribute enum, and the out variables must
// match the pixel stage's in variables by name and type, or linking fails.
std::string vertex_source(const std::string& vertex_code) {
    std::string s =
        "#version 330 core\n"
        "layout(location = 0) in vec2 qv_position;\n"
        "layout(location = 1) in vec2 qv_uv;\n"
        "layout(location = 2) in vec4 qv_color;\n"
        "uniform mat4 qv_transform_projection;\n"
        "out vec4 qv_tex_coord;\n"
        "out vec4 qv_vertex_color;\n"
        "#line 1\n";
    s += vertex_code.empty() ? std::string(default_vertex) : vertex_code;
    // The leading newline keeps a final // comment in the caller's code from swallowing what
    // follows.
    s +=
        "\nvoid main() {\n"
        "    qv_tex_coord = vec4(qv_uv, 0.0, 1.0);\n"
        "    qv_vertex_color = qv_color;\n"
        "    gl_Position = vertex(qv_transform_projection, vec4(qv_position, 0.0, 1.0));\n"
        "}\n";
    return s;
}

Program::Program(unsigned id) : id_(id) {}

Program::~Program() {
    if (!id_) return;
    // The lambda captures a copy of the id, not this, so it does not depend on the object being
    // destroyed.
    GLuint id = id_;
    gpu_release::release([id] { glDeleteProgram(id); });
}

std::shared_ptr<Program> Program::create(const std::string& pixel_code, const std::string& vertex_code) {
    GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source(vertex_code));
    GLuint fs = 0;
    try {
        fs = compile_stage(GL_FRAGMENT_SHADER, pixel_source(pixel_code));
    } catch (...) {
        // The vertex shader is held by a bare id, so it has to be deleted by hand before the error
        // travels on.
        glDeleteShader(vs);
        throw;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // A linked program no longer needs its shaders. While attached they would only be marked for
    // deletion, so detaching lets them go at once.
    glDetachShader(p, vs);
    glDetachShader(p, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = program_log(p);
        glDeleteProgram(p);
        throw Error("link: " + log);
    }
    // The constructor is private, which rules out make_shared. From here on the destructor owns
    // the program, even if a later step throws.
    std::shared_ptr<Program> program(new Program(p));

    GLint count = 0, max_len = 0;
    glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(p, GL_ACTIVE_UNIFORM_MAX_LENGTH, &max_len);
    std::vector<char> name(static_cast<std::size_t>(max_len > 0 ? max_len : 1) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &len, &size, &type, name.data());
        std::string n(name.data(), static_cast<std::size_t>(len));
        // GL lists an array as "lights[0]"; it is stored as "lights", which GL also accepts as the
        // name of its first element.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
        program->uniforms_[n] = glGetUniformLocation(p, n.c_str());
    }
    // The texture the pixel shader samples is always on unit 0.
    if (program->has_uniform(texture_name)) {
        // glUniform1i acts on the current program, so this one is made current briefly and the
        // previous one restored.
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(p);
        glUniform1i(program->location(texture_name), 0);
        // A previous program that was deleted while current is gone once another one is used.
        const auto prev = static_cast<GLuint>(previous);
        glUseProgram(prev && glIsProgram(prev) ? prev : 0);
    }
    return program;
}

int Program::location(const std::string& name) const {
    auto it = uniforms_.find(name);
    return it == uniforms_.end() ? -1 : it->second;
}

// The compiler drops uniforms a shader does not use, so each is set only if present. The matrix is
// read column by column, as GL_FALSE asks for no transposing.
void Program::use(const float transform_projection[16], float screen_width, float screen_height) const {
    glUseProgram(id_);
    if (int l = location(transform_projection_name); l >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, transform_projection);
    if (int l = location(screen_size_name); l >= 0) glUniform2f(l, screen_width, screen_height);
}

}  // namespace qv::platform::shader
