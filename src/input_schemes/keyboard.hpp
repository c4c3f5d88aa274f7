// The keyboard input scheme: ids are key names; the digit keys may also be given as numbers.
#pragma once

#include "input_schemes.hpp"

namespace qv::input_schemes::keyboard {

const Defaults& defaults();
bool is_down(const platform::Value& id);
// The binding id of a key the platform names: the digit keys as their number, others by name.
platform::Value id_for_key(const std::string& key_name);

}  // namespace qv::input_schemes::keyboard
