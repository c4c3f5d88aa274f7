/*
 * Builds the dimming program on the first call and keeps it in module state, so later calls return
 * the same program.
 */
#include "ui/disabled.hpp"

#include "context.hpp"

namespace qv::ui::disabled {

namespace {

struct State {
    std::shared_ptr<platform::shader::Program> program;
};

}  // namespace

const std::shared_ptr<platform::shader::Program>& shader() {
    auto& s = local<State>();
    // An opaque white texel drawn in white comes out as 0.5, 0.5, 0.5 with alpha 1.
    if (!s.program)
        s.program = platform::shader::Program::create(
            "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) {\n"
            "    vec4 c = qv_sample(tex, texture_coords) * color;\n"
            "    return vec4(c.rgb * 0.5, c.a);\n"
            "}\n");
    return s.program;
}

}  // namespace qv::ui::disabled
