// Draws batches offscreen on a real GL context and reads the pixels back.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "platform/window.hpp"

namespace qv::compat::game21 {
namespace {

// Width and height of the render target; the 32.0 in the vertex shader is half of it, so the two
// must change together.
constexpr int size = 64;

// Pixel coordinates (0..64, y down) to clip space; colour times the instance colour, moved by
// the instance offset.
const char* vertex_source = R"(#version 330 core
layout(location = 0) in vec2 VertexPosition;
layout(location = 1) in vec2 VertexTexCoord;
layout(location = 2) in vec4 VertexColor;
layout(location = 3) in vec2 instance_offset;
layout(location = 4) in vec4 instance_color;
uniform bool instanced;
out vec4 colour;
void main() {
    vec2 p = VertexPosition + (instanced ? instance_offset : vec2(0.0));
    gl_Position = vec4(p.x / 32.0 - 1.0, 1.0 - p.y / 32.0, 0.0, 1.0);
    colour = VertexColor * (instanced ? instance_color : vec4(1.0));
}
)";
// Passes the colour through unchanged, so the pixels read back can be compared exactly with the
// values put in.
const char* fragment_source = R"(#version 330 core
in vec4 colour;
out vec4 frag;
void main() { frag = colour; }
)";

// Reports a compile error as a test failure but returns the shader either way; the caller deletes
// it.
GLuint compile(GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return s;
}

// Gives each test its own program and a 64 by 64 offscreen target cleared to black, so a pixel
// that nothing covered reads 0, 0, 0.
class BatchDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any GL call. If it fails, SetUp returns with program still 0, which
        // TearDown takes as the sign that there is nothing to delete.
        ASSERT_TRUE(platform::window::ensure_gl_context());
        program = glCreateProgram();
        GLuint vs = compile(GL_VERTEX_SHADER, vertex_source), fs = compile(GL_FRAGMENT_SHADER, fragment_source);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // An attached shader is just marked here; GL frees it together with the program.
        glDeleteShader(vs);
        glDeleteShader(fs);
        // The program has to stay current, since set_instanced() writes its uniform to the program
        // in use.
        glUseProgram(program);
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &rbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rbo);
        // Rendering to a buffer with a fixed format and size makes the result independent of any
        // window.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, size, size);
        // Without blending a later shape replaces the pixels of an earlier one.
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override {
        if (!program) return;
        // Unbound first, so that the default framebuffer is current again when the objects go.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &rbo);
        glDeleteProgram(program);
    }
    void set_instanced(bool on) { glUniform1i(glGetUniformLocation(program, "instanced"), on ? 1 : 0); }
    // RGB of the pixel at (x, y), y counted down from the top as the batch coordinates are.
    std::array<int, 3> pixel(int x, int y) {
        unsigned char p[4];
        // GL counts rows from the bottom, so y = 8 from the top is row 64 - 1 - 8 = 55.
        glReadPixels(x, size - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    GLuint program = 0, fbo = 0, rbo = 0;
};

using Rgb = std::array<int, 3>;

TEST_F(BatchDrawingTest, QuadsAndTrisDrawTheirUsedShapes) {
    set_instanced(false);
    dynamic_quads::Quads q;
    // A quad left in the batch from before the clear must not be drawn.
    q.add_quad(32, 32, 64, 32, 64, 64, 32, 64, 255, 255, 255, 255);
    q.clear();
    q.add_quad(0, 0, 32, 0, 32, 32, 0, 32, 255, 0, 0, 255);
    q.draw();
    dynamic_tris::Tris t;
    // The corners are (32, 0), (64, 0) and (64, 32), the upper right half of that square, followed
    // by one colour.
    t.add_tris(32, 0, 64, 0, 64, 32, 0, 0, 255, 255);
    t.draw();
    EXPECT_EQ(pixel(8, 8), (Rgb{255, 0, 0}));
    EXPECT_EQ(pixel(60, 4), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(36, 28), (Rgb{0, 0, 0}));  // below the triangle's diagonal
    // Lies inside the quad added before the clear and would be white if that were still drawn.
    EXPECT_EQ(pixel(48, 48), (Rgb{0, 0, 0}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Adding past the first 64 quads must keep the earlier vertices and still draw the new ones in
// order.
TEST_F(BatchDrawingTest, GrownBatchDrawsEveryQuad) {
    set_instanced(false);
    dynamic_quads::Quads q;
    for (int i = 0; i < 64; ++i) q.add_quad(i, 0, i + 1, 0, i + 1, 64, i, 64, 0, 255, 0, 255);  // 64 strips
    q.add_quad(0, 40, 64, 40, 64, 64, 0, 64, 255, 0, 255, 255);  // the 65th, after growing
    q.draw();
    // One pixel from an early strip and one from a late strip show that both ends of the old
    // content survived; the third lies where the 65th quad covers the strips.
    EXPECT_EQ(pixel(3, 10), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(62, 30), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(30, 50), (Rgb{255, 0, 255}));
}

TEST_F(BatchDrawingTest, InstancedDrawUsesEachInstancesAttributes) {
    set_instanced(true);
    dynamic_quads::Quads q;
    // White, so that the pixel shows the instance colour itself after the multiplication.
    q.add_quad(0, 0, 16, 0, 16, 16, 0, 16, 255, 255, 255, 255);
    // The 3 here and the 4 below equal the layout locations of the two instance inputs in the
    // vertex shader.
    q.set_instance_attribute_array("instance_offset", "floatvec2", 3, {{0, 0}, {20, 0}, {40, 0}, {0, 40}});
    q.set_instance_attribute_array("instance_color", "floatvec4", 4, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}});
    q.draw_instanced(3);
    EXPECT_EQ(pixel(8, 8), (Rgb{255, 0, 0}));
    // The second copy is moved by 20 and covers x from 20 to 36, so 28 is its middle; the third
    // covers 40 to 56.
    EXPECT_EQ(pixel(28, 8), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(48, 8), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(8, 48), (Rgb{0, 0, 0}));  // the fourth instance was not asked for
    // Four offsets and four colours are set, so four copies are drawn, and the last one now
    // appears at (0, 40).
    q.draw_instanced(100);                    // more than there are values: only those drawn
    EXPECT_EQ(pixel(8, 48), (Rgb{255, 255, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace qv::compat::game21
