// The keyboard input scheme: ids are key names; the digit keys may also be given as numbers.
#pragma once

#include "input_schemes.hpp"

namespace qv::input_schemes::keyboard {

const Defaults& defaults();
bool is_down(const platform::Value& id);

}  // namespace qv::input_schemes::keyboard
