// The mouse input scheme: ids are button numbers. Touches also arrive as mouse presses, so
// every button reads as up while the screen is touched or an on-screen button is held.
#pragma once

#include "input_schemes.hpp"

namespace qv::input_schemes::mouse {

const Defaults& defaults();
bool is_down(const platform::Value& id);

}  // namespace qv::input_schemes::mouse
