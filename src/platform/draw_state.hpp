// What the retained UI needs of the drawing state beyond graphics: a stack of saved transforms
// (push/pop around a node's own transforms) and the current-shader slot through which a
// container can dim everything its children draw. Thread state; no GL context needed.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/shader.hpp"

namespace qv::platform::draw_state {

// Saves the current transform; pop() puts the last saved one back (nothing when none is saved).
void push();
void pop();
std::size_t depth();

// The program the shape and image helpers draw with; null: their default (texture x colour).
void set_shader(std::shared_ptr<shader::Program> program);
const std::shared_ptr<shader::Program>& get_shader();

}  // namespace qv::platform::draw_state
