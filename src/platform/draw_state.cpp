/*
 * The saved transforms and the shader slot share one State, fetched through local<State>(): push()
 * copies graphics' current transform onto the stack, and pop() hands the newest one back to
 * graphics before removing it.
 */
#include "platform/draw_state.hpp"

#include <vector>

#include "context.hpp"
#include "platform/graphics.hpp"

namespace qv::platform::draw_state {

namespace {

struct State {
    std::vector<graphics::Transform> stack;
    std::shared_ptr<shader::Program> shader;
};

State& state() { return local<State>(); }

}  // namespace

void push() { state().stack.push_back(graphics::transform()); }

void pop() {
    auto& s = state().stack;
    if (s.empty()) return;
    graphics::set_transform(s.back());
    s.pop_back();
}

std::size_t depth() { return state().stack.size(); }

void set_shader(std::shared_ptr<shader::Program> program) { state().shader = std::move(program); }
const std::shared_ptr<shader::Program>& get_shader() { return state().shader; }

}  // namespace qv::platform::draw_state
