#include "compat/game21/shader_compat.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.hpp"

namespace sc = qv::compat::game21::shader_compat;

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(qv::test::fixture("compat/shaders/" + name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The finished text of each legacy shader is compared with its golden file. Setting
// QVANE_UPDATE_GOLDEN=1 rewrites the golden files instead (review the diff before committing).
TEST(ShaderTranslation, GoldenTexts) {
    for (const char* name : {"names", "globals", "layout", "switch"}) {
        const std::string legacy = read_fixture(std::string(name) + ".frag");
        ASSERT_FALSE(legacy.empty()) << name;
        sc::Translation t = sc::translate(legacy, std::string(name) + ".frag");
        EXPECT_EQ(t.filename, std::string(name) + ".frag");
        const std::string golden_name = std::string(name) + ".expected";
        if (const char* u = std::getenv("QVANE_UPDATE_GOLDEN"); u && *u == '1') {
            std::ofstream(qv::test::fixture("compat/shaders/" + golden_name), std::ios::binary) << t.new_code;
            continue;
        }
        EXPECT_EQ(t.new_code, read_fixture(golden_name)) << name;
    }
}

}  // namespace

namespace {

TEST(ShaderTranslation, NameReplacements) {
    struct Case {
        const char* legacy;
        const char* contains;
    };
    const Case cases[] = {
        {"void mainImage() {}\n", "void _old_wrapped_mainImage() {}"},  // also inside a longer name
        {"x = mytexture (a, b);\n", "myqv_sample(a, b)"},
        {"x = texture2D\n\t(a, b);\n", "qv_sample(a, b)"},
        {"v = gl_TexCoord[0].st;\n", "v = qv_tex_coord.st;"},
        {"v = gl_TexCoord[1].st;\n", "v = gl_TexCoord[1].st;"},
        {"c = gl_Color; p = gl_FragCoord; gl_FragColor = c;\n",
         "c = _new_wrap_original_pixel_color; p = _new_wrap_pixel_coord; _new_wrap_pixel_color = c;"},
    };
    for (const auto& c : cases) {
        sc::Translation t = sc::translate(std::string("void f() {\n") + c.legacy + "}\n", "t.frag");
        EXPECT_NE(t.code.find(c.contains), std::string::npos) << c.legacy << "\n" << t.code;
        EXPECT_NE(t.new_code.find(c.contains), std::string::npos) << c.legacy << "\n" << t.new_code;
    }
    // The record's code is the wrapped text before the line pass: its "#version" is still there.
    sc::Translation v = sc::translate("#version 120\nvoid main() {\n}\n", "v.frag");
    EXPECT_EQ(v.code.rfind("vec4 _new_wrap_pixel_color;\n", 0), 0u);
    EXPECT_NE(v.code.find("#version 120"), std::string::npos);
    EXPECT_EQ(v.new_code.find("#version"), std::string::npos);
}

TEST(ShaderTranslation, SwitchWithoutPlainVariableCannotBeTranslated) {
    const std::string legacy =
        "void main() {\n"
        "    switch (x + 1)\n"
        "    {\n"
        "        case 0: gl_FragColor = vec4(1.0); break;\n"
        "    }\n"
        "}\n";
    EXPECT_THROW(sc::translate(legacy, "bad.frag"), sc::Error);
    // Without a case there is nothing to translate, and the text goes on to the compiler as it is.
    EXPECT_NO_THROW(sc::translate("void main() {\n    switch (x + 1)\n    {\n    }\n}\n", "empty.frag"));
}

}  // namespace
