// The level script's callbacks as the tick calls them: a callback that the script does not define
// costs a table look-up, not a protected call into the interpreter.
#pragma once

#include <initializer_list>

#include "platform/value.hpp"

namespace qv::compat::game21::callbacks {

// `run_fn_if_exists` of the script runtime, skipped at once when the current environment surely
// holds nothing under `name` (a plain table without that key).
platform::Value run(const char* name, std::initializer_list<platform::Value> args = {});

}  // namespace qv::compat::game21::callbacks
