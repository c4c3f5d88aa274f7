// The touch input scheme: ids "left" and "right", the halves of the window.
#pragma once

#include "input_schemes.hpp"

namespace qv::input_schemes::touch {

const Defaults& defaults();
bool is_down(const platform::Value& id);

}  // namespace qv::input_schemes::touch
