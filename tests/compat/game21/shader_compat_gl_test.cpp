// Translated shaders compiled and drawn with on a real GL context (llvmpipe in CI).
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <fstream>
#include <sstream>

#include "compat/game21/shader_compat.hpp"
#include "platform/window.hpp"
#include "support/test_support.hpp"

namespace sc = qv::compat::game21::shader_compat;
namespace ps = qv::platform::shader;

namespace {

// Reads in binary so that line ends reach the translator unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string read_fixture(const std::string& name) {
    std::ifstream in(qv::test::fixture("compat/shaders/" + name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs both stages, translation and then GL compilation, which takes the finished text as well as
// the translator's intermediate code. The result is empty when GL rejects the shader; the
// translator itself may throw instead. Needs a current GL context.
std::optional<sc::CompiledShader> compile_legacy(const std::string& legacy, const std::string& name = "test.frag") {
    sc::Translation t = sc::translate(legacy, name);
    return sc::compile(t.new_code, t.code, name);
}

using Pixel = std::array<int, 4>;

// An offscreen render target with a full-target quad whose vertices carry a colour, texture
// coordinates over the whole texture, and a 1x1 texture bound on unit 0.
class GlTarget : public ::testing::Test {
protected:
    static constexpr int width = 8;
    // The fragment coordinate test has this height written into its shader: pixel centres run from
    // 0.5 to 99.5, so changing it means changing that text as well.
    static constexpr int height = 100;

    void SetUp() override {
        // Skipping returns from SetUp at once, but GoogleTest still calls TearDown, which then
        // finds vao_ at 0 and makes no GL calls.
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        glGenTextures(1, &target_);
        glBindTexture(GL_TEXTURE_2D, target_);
        // The null pointer reserves storage without filling it; draw() clears it before each use.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, width, height);

        // The uneven channels make a texture read visible: blue times this texel leaves 64 in the
        // blue channel instead of 255.
        const unsigned char texel[4] = {128, 255, 64, 255};
        glGenTextures(1, &texture_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The default minifying filter needs mipmaps. With only level 0 uploaded the texture would
        // be incomplete and would not sample as its texel.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);

        // x, y, u, v, r, g, b, a: the vertex colour is blue.
        const float quad[] = {
            -1, -1, 0, 0, 0, 0, 1, 1,  1, -1, 1, 0, 0, 0, 1, 1,
            -1, 1,  0, 1, 0, 0, 1, 1,  1, 1,  1, 1, 0, 0, 1, 1,
        };
        glGenVertexArrays(1, &vao_);
        // The vertex array records the attribute setup that follows, so it has to be bound first.
        glBindVertexArray(vao_);
        glGenBuffers(1, &vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        // Eight floats per vertex: two for position, two for texture coordinates, four for colour.
        // This is why the coordinates start at float 2 and the colour at float 4.
        const GLsizei stride = 8 * sizeof(float);
        glEnableVertexAttribArray(ps::position);
        glVertexAttribPointer(ps::position, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(ps::tex_coord);
        glVertexAttribPointer(ps::tex_coord, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(2 * sizeof(float)));
        glEnableVertexAttribArray(ps::color);
        glVertexAttribPointer(ps::color, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
        // The instance attributes stay constant: no offset, an orange colour in 0..255.
        glVertexAttrib2f(3, 0, 0);
        glVertexAttrib4f(4, 255, 128, 0, 255);
    }

    void TearDown() override {
        // The vertex array is created near the end of SetUp, so 0 means that setup stopped early.
        if (!vao_) return;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteBuffers(1, &vbo_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &target_);
        glDeleteTextures(1, &texture_);
        // Leaves no program current, so the next test cannot draw with this one's by accident.
        glUseProgram(0);
    }

    // Clears to transparent black, so a pixel the quad missed would show alpha 0, then draws with
    // an identity matrix that lets the -1..1 quad fill the target. glGetError also returns errors
    // left by earlier calls, such as a uniform set by the test. A failed assertion here ends only
    // this helper, not the calling test.
    void draw(const ps::Program& program) {
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        program.use(identity, width, height);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // `row` counts from the top of the target.
    Pixel pixel_at(int x, int row) {
        unsigned char px[4] = {};
        // GL counts rows from the bottom, so row 0 reads y = 100 - 1 - 0 = 99.
        glReadPixels(x, height - 1 - row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return {px[0], px[1], px[2], px[3]};
    }

    // 0 is never a generated object name, so it can stand for "not created".
    GLuint target_ = 0, fbo_ = 0, texture_ = 0, vao_ = 0, vbo_ = 0;
};

TEST_F(GlTarget, GoldenShadersCompileInAllThreeVariants) {
    for (const char* name : {"names.frag", "globals.frag", "layout.frag", "switch.frag"}) {
        auto compiled = compile_legacy(read_fixture(name), name);
        ASSERT_TRUE(compiled) << name;
        // One source gives three programs, for plain geometry, instanced drawing and text; a
        // result with one of them missing is not accepted.
        EXPECT_TRUE(compiled->shader && compiled->instance_shader && compiled->text_shader) << name;
    }
}

TEST_F(GlTarget, UniformsKeptOnlyWhenTheProgramHasThem) {
    // `unused` is declared but never read, so the linked program does not contain it and the
    // record must leave it out. `spaced` is read, and is missing from the record only because of
    // its name.
    auto compiled = compile_legacy(
        "uniform float used;\n"
        "uniform vec2 unused;\n"
        "uniform vec3 spaced ;\n"
        "void main() {\n"
        "    gl_FragColor = vec4(used, spaced);\n"
        "}\n");
    ASSERT_TRUE(compiled);
    // "spaced " keeps its blank and matches nothing.
    EXPECT_EQ(compiled->uniforms, (std::map<std::string, std::string>{{"used", "float"}}));
}

TEST_F(GlTarget, FailingShaderGivesNothing) {
    // The translator passes unknown names through; it is the GL compiler that rejects them, and
    // the outcome is an empty result rather than an exception.
    EXPECT_FALSE(compile_legacy("void main() {\n    gl_FragColor = undefined_thing;\n}\n"));
    // A one-line main is taken apart by the global-initialiser rule and fails to compile there.
    EXPECT_FALSE(compile_legacy("void main() { gl_FragColor = vec4(1.0); }\n"));
}

TEST_F(GlTarget, LegacyFragCoordHasItsOriginAtTheBottom) {
    // Marks the row at y = 99.5 red and the one at y = 0.5 green. The tolerance of 0.01 is far
    // below the row spacing of 1, so exactly one row can match each test.
    auto compiled = compile_legacy(
        "void main() {\n"
        "    float top = abs(gl_FragCoord.y - 99.5) < 0.01 ? 1.0 : 0.0;\n"
        "    float bottom = abs(gl_FragCoord.y - 0.5) < 0.01 ? 1.0 : 0.0;\n"
        "    gl_FragColor = vec4(top, bottom, 0.0, 1.0);\n"
        "}\n");
    ASSERT_TRUE(compiled);
    draw(*compiled->shader);
    EXPECT_EQ(pixel_at(3, 0), (Pixel{255, 0, 0, 255}));  // top row: height - 0.5
    EXPECT_EQ(pixel_at(3, height - 1), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel_at(3, 50), (Pixel{0, 0, 0, 255}));
}

TEST_F(GlTarget, VariantsColourAsTheGameDrawsWithThem) {
    auto compiled = compile_legacy(
        "void main() {\n"
        "    gl_FragColor = gl_Color;\n"
        "}\n");
    ASSERT_TRUE(compiled);
    // With blue vertices, a texel of (128, 255, 64) and a constant orange instance colour, each
    // variant gives a different pixel, so a mix-up between them cannot pass.
    draw(*compiled->shader);
    EXPECT_EQ(pixel_at(0, 0), (Pixel{0, 0, 255, 255}));  // the vertex colour, no texture read
    draw(*compiled->text_shader);
    EXPECT_EQ(pixel_at(0, 0), (Pixel{0, 0, 64, 255}));  // times the texture's colour
    draw(*compiled->instance_shader);
    EXPECT_EQ(pixel_at(0, 0), (Pixel{255, 128, 0, 255}));  // the instance colour scaled to 0..1
}

TEST_F(GlTarget, InitialisedGlobalsAndSwitchesRunAsWritten) {
    auto globals = compile_legacy(
        "vec2 rg = vec2(1.0, 0.5);\n"
        "const float B = 0.25;\n"
        "void main() {\n"
        "    gl_FragColor = vec4(rg, B, 1.0);\n"
        "}\n");
    ASSERT_TRUE(globals);
    draw(*globals->shader);
    // Traced: 1.0 is stored as 255, 0.5 as 128, and 0.25 * 255 = 63.75 as 64.
    EXPECT_EQ(pixel_at(1, 1), (Pixel{255, 128, 64, 255}));

    auto chosen = compile_legacy(read_fixture("switch.frag"), "switch.frag");
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->uniforms, (std::map<std::string, std::string>{{"mode", "int"}}));
    // Indexed by mode. Modes 2 and 3 share blue, so the switch must also give a colour for the
    // last value.
    const Pixel expected[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
    for (int mode = 0; mode < 4; ++mode) {
        // glUniform1i writes to the current program, so this one is made current first. The value
        // belongs to the program and survives the use() inside draw().
        glUseProgram(chosen->shader->id());
        glUniform1i(chosen->shader->location("mode"), mode);
        draw(*chosen->shader);
        EXPECT_EQ(pixel_at(0, 0), expected[mode]) << "mode " << mode;
    }
}

}  // namespace
