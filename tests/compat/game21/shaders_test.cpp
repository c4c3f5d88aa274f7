/*
 * Drives the shader functions of the level scripts against fake shaders, so ids, uniform checks,
 * render stage bindings and re-sending after a reload can be tested without a GL context. The
 * fixture starts a Lua environment whose installer connects the functions to a table of bindings
 * and a shader registry it owns. Scripts then call the functions, and the tests read the results
 * from the fakes' recorded sends, the bindings and the log. Starting again stands for a new
 * attempt, with fresh ids and empty bindings.
 */
#include <gtest/gtest.h>

#include "compat/game21/lua_fixture.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace sh = qv::compat::game21::lua_runtime::shaders;

// Takes the place of a compiled shader: it declares uniforms from a map and records what is sent
// instead of passing it to GL.
class FakeShader : public sh::ScriptShader {
public:
    // Uniform name to GLSL type name. Tests may edit it to imitate a source whose declarations
    // changed.
    std::map<std::string, std::string> uniforms;
    struct Sent {
        sh::Variant variant;
        std::string name;
        sh::UniformValue value;
    };
    // Every send in call order. One accepted uniform call adds three entries, one per variant.
    std::vector<Sent> sent;
    // Only the pointer's identity matters; the int it points to is never read.
    std::shared_ptr<const void> variant = std::make_shared<int>(0);

    explicit FakeShader(std::map<std::string, std::string> u) : uniforms(std::move(u)) {}
    // The pointer leads into the map, so it is valid only while that entry exists. Null means the
    // shader has no such uniform.
    const std::string* uniform_type(const std::string& name) const override {
        auto it = uniforms.find(name);
        return it == uniforms.end() ? nullptr : &it->second;
    }
    void send(sh::Variant v, const std::string& name, const sh::UniformValue& value) override {
        sent.push_back({v, name, value});
    }
    std::shared_ptr<const void> plain_variant() const override { return variant; }
    // The new object is allocated while the old one is still held, so the two addresses are sure
    // to differ and the change can be noticed.
    void reload() { variant = std::make_shared<int>(1); }
};

class ShadersTest : public LuaFixture {
protected:
    // One uniform of each type the tests need; `b` declares none and serves as a second file.
    std::shared_ptr<FakeShader> a = std::make_shared<FakeShader>(std::map<std::string, std::string>{
        {"time", "float"}, {"pos", "vec3"}, {"count", "int"}, {"cells", "ivec2"}});
    std::shared_ptr<FakeShader> b = std::make_shared<FakeShader>(std::map<std::string, std::string>{});
    // One slot per render stage, null when no shader is bound. The setup keeps a pointer to this
    // table, so it must outlive the Lua environment.
    sh::FragmentShaders bindings;
    sh::Shaders shaders;
    // Read through the callback whenever it is asked, so it is set before the start whose
    // behaviour it should change.
    bool hot = false;

    // Begins a new attempt. The installer captures `setup` by value, and the log is cleared last
    // so that tests see only lines from their own script calls.
    void start(bool headless) {
        bindings.fill(nullptr);  // as every start of the game does
        sh::Setup setup;
        setup.headless = headless;
        setup.bindings = &bindings;
        setup.is_hot_reloading = [this] { return hot; };
        rt::Installers f;
        f.shaders = [this, setup] { sh::use(rt::state(), shaders, setup); };
        rt::init_env(f);
        lines.clear();
    }
    void SetUp() override {
        LuaFixture::SetUp();
        // The files have to be in the pack before the environment starts, and the base SetUp has
        // to run first because the pack is used here.
        pack->shader_files = {{"a.frag", a}, {"b.frag", b}};
        start(false);
    }
};

TEST_F(ShadersTest, IdsAreHandedOutOncePerFileAndAttempt) {
    // Ids count from 1 in order of first request: a.frag gets 1, b.frag gets 2, and asking for
    // a.frag again returns 1, which joins to "121".
    EXPECT_EQ(eval("shdr_getShaderId('a.frag') .. shdr_getShaderId('b.frag') .. shdr_getShaderId('a.frag')"), Value("121"));
    start(false);
    // After a restart the count begins anew, so b.frag, now asked for first, gets 1.
    EXPECT_EQ(eval("shdr_getShaderId('b.frag')"), Value(1.0));
    EXPECT_TRUE(texts().empty());

    // An unknown file gives -1 together with a report and one error sound.
    EXPECT_EQ(eval("shdr_getShaderId('nope.frag')"), Value(-1.0));
    EXPECT_TRUE(starts_with(texts().back(), "Error: Shader 'nope.frag' does not exist!\nstack traceback:"));
    EXPECT_EQ(sounds, 1);
}

TEST_F(ShadersTest, DependencyPacksHaveTheirOwnIds) {
    auto dep = std::make_shared<TestPack>();
    dep->virtual_folder = "deps/other/";
    dep->shader_files = {{"a.frag", b}};
    // The pack stores a raw pointer, so `dep` has to live to the end of the test. The key puts the
    // author before the name, while the script call passes the name first.
    pack->deps["x_Author_Name"] = dep.get();
    // The dependency's a.frag is a different file from the pack's own and gets id 2. The last call
    // names a pack that does not exist and ends with id 1, the own pack's a.frag.
    EXPECT_EQ(eval("shdr_getShaderId('a.frag') .. shdr_getDependencyShaderId('x', 'Name', 'Author', 'a.frag') .. "
                   "shdr_getDependencyShaderId('x', 'Missing', 'Author', 'a.frag')"),
              Value("121"));
}

TEST_F(ShadersTest, HeadlessHandsOutNoIdsAndDoesNothing) {
    start(true);
    // Includes an unknown pack and the invalid stage 9, which would be reported when drawing;
    // headless, all of it passes without a report.
    run(R"(id = shdr_getShaderId('a.frag')
           dep = shdr_getDependencyShaderId('x', 'y', 'z', 'nope.frag')
           shdr_setUniformF(1, 'time', 2)
           shdr_setActiveFragmentShader(0, 1)
           shdr_setActiveFragmentShader(9, 1)
           shdr_resetActiveFragmentShader(0)
           shdr_resetAllActiveFragmentShaders())");
    EXPECT_EQ(eval("id .. dep"), Value("-1-1"));
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(a->sent.empty());
    EXPECT_EQ(bindings[0], nullptr);
    // Raised errors do not depend on drawing, so a headless run follows the same script path.
    EXPECT_EQ(eval("select == nil and tostring(pcall(shdr_setActiveFragmentShader, 'x', 1))"), Value("false"));
    EXPECT_EQ(eval("tostring(pcall(shdr_setActiveFragmentShader, 1, {}))"), Value("false"));
    // tostring uses only its first argument, so the result is pcall's success flag and the error
    // message behind it is dropped.
    EXPECT_EQ(eval("tostring(pcall(shdr_getShaderId, nil))"), Value("false"));
}

TEST_F(ShadersTest, UniformsAreCheckedAndSentToEveryVariant) {
    run("id = shdr_getShaderId('a.frag')");
    // A nil value is sent as 0, and the one call reaches the three variants in a fixed order.
    run("shdr_setUniformF(id, 'time', nil)");
    ASSERT_EQ(a->sent.size(), 3u);
    EXPECT_EQ(a->sent[0].variant, sh::Variant::shader);
    EXPECT_EQ(a->sent[1].variant, sh::Variant::instance_shader);
    EXPECT_EQ(a->sent[2].variant, sh::Variant::text_shader);
    EXPECT_EQ(a->sent[0].value.type, sh::UniformType::float_);
    EXPECT_EQ(a->sent[0].value.f[0], 0.0f);

    a->sent.clear();
    // Surplus arguments are dropped from the front: 99 is ignored, and the last five are the id,
    // the name and the three components.
    run("shdr_setUniformFVec3(99, id, 'pos', 1.5, nil, 0.1)");
    ASSERT_EQ(a->sent.size(), 3u);
    EXPECT_EQ(a->sent[2].value.f[0], 1.5f);
    EXPECT_EQ(a->sent[2].value.f[1], 0.0f);
    EXPECT_EQ(a->sent[2].value.f[2], 0.1f);
    // Each call adds three sends, so index 3 is the first for `count` and 6 the first for `cells`.
    // Numbers are cut toward zero, 3.9 to 3 and -2.5 to -2, and 1e12 is limited to the largest
    // 32-bit integer.
    run("shdr_setUniformI(id, 'count', 3.9) shdr_setUniformIVec2(id, 'cells', -2.5, 1e12)");
    EXPECT_EQ(a->sent[3].value.i[0], 3);
    EXPECT_EQ(a->sent[6].value.i[0], -2);
    EXPECT_EQ(a->sent[6].value.i[1], 2147483647);
    EXPECT_TRUE(texts().empty());

    a->sent.clear();
    // Three ways to send nothing, of which only the wrong type is reported. A name the shader
    // lacks and an id that is not a number are passed over in silence.
    run("shdr_setUniformFVec2(id, 'pos', 1, 2) shdr_setUniformF(id, 'unused', 1) shdr_setUniformF('x', 'time', 1)");
    EXPECT_TRUE(a->sent.empty());
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_TRUE(starts_with(texts()[0], "Error: Uniform 'pos': type 'vec2' does not match the type in the shader 'vec3'"))
        << texts()[0];

    lines.clear();
    int before = sounds;
    // Bad ids give a plain log line and no error sound. -1 is what a failed lookup returns, and 2
    // was never handed out because only a.frag was requested.
    run("shdr_setUniformF(-1, 'time', 1) shdr_setUniformF(2, 'time', 1)");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].module, sh::logger_name);
    EXPECT_EQ(lines[0].text, "Invalid shader id: '-1'");
    EXPECT_EQ(lines[1].text, "Invalid shader id: '2'");
    EXPECT_EQ(sounds, before);
    run("ok, msg = pcall(shdr_setUniformF, 1, 'time')");
    EXPECT_EQ(eval("msg"), Value("too few arguments"));
}

TEST_F(ShadersTest, RenderStageBindings) {
    run("a = shdr_getShaderId('a.frag') b = shdr_getShaderId('b.frag')");
    run("shdr_setActiveFragmentShader(9, a)");
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_TRUE(starts_with(texts()[0], "Error: Invalid render_stage '9'")) << texts()[0];
    for (const auto& s : bindings) EXPECT_EQ(s, nullptr);

    // nil counts as stage 0, and 8 is the last valid stage. The unknown shader id 7 leaves slot 4
    // empty and is only logged.
    run("shdr_setActiveFragmentShader(nil, b) shdr_setActiveFragmentShader(8, a) shdr_setActiveFragmentShader(4, 7)");
    EXPECT_EQ(bindings[0], b);
    EXPECT_EQ(bindings[8], a);
    EXPECT_EQ(bindings[4], nullptr);
    EXPECT_EQ(lines.back().text, "Invalid shader id: '7'");
    run("shdr_resetActiveFragmentShader(nil)");
    EXPECT_EQ(bindings[0], nullptr);
    run("shdr_resetActiveFragmentShader(-1)");
    EXPECT_TRUE(starts_with(texts().back(), "Error: Invalid render_stage '-1'"));
    run("shdr_resetAllActiveFragmentShaders()");
    EXPECT_EQ(bindings[8], nullptr);
    EXPECT_EQ(eval("tostring(pcall(shdr_setActiveFragmentShader, 'x', a))"), Value("false"));
}

TEST_F(ShadersTest, ReloadedShadersGetTheirUniformsAgain) {
    run("id = shdr_getShaderId('a.frag') shdr_setUniformF(id, 'time', 4) shdr_setActiveFragmentShader(0, id)");
    // Not hot reloading: nothing is stored, so a reload re-sends nothing.
    sh::check(rt::state(), shaders);
    a->reload();
    a->sent.clear();
    sh::check(rt::state(), shaders);
    EXPECT_TRUE(a->sent.empty());

    // Uniform values are stored only while hot reloading, so the script has to set them again in a
    // new attempt.
    hot = true;
    start(false);
    run("id = shdr_getShaderId('a.frag') shdr_setUniformF(id, 'time', 4) shdr_setUniformFVec3(id, 'pos', 1, 2, 3) "
        "shdr_setActiveFragmentShader(2, id)");
    sh::check(rt::state(), shaders);
    // Forgets the sends made so far, so that what follows shows the second check alone.
    a->sent.clear();
    sh::check(rt::state(), shaders);
    EXPECT_TRUE(a->sent.empty());  // same variant: nothing to do

    a->reload();
    a->uniforms["pos"] = "vec4";  // the reloaded source changed a type
    sh::check(rt::state(), shaders);
    // Only `time` is sent again, once per variant. `pos` was stored as a vec3 and is checked
    // against the new declaration, so it is reported instead of sent.
    ASSERT_EQ(a->sent.size(), 3u);
    EXPECT_EQ(a->sent[0].name, "time");
    EXPECT_EQ(a->sent[0].value.f[0], 4.0f);
    EXPECT_TRUE(starts_with(texts().back(), "Error: Uniform 'pos': type 'vec3' does not match the type in the shader 'vec4'"));
}

}  // namespace
}  // namespace qv::test
