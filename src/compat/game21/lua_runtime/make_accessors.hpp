// Set/get pairs of the level-script interface. A pair's kind is fixed when it is made: a field
// that then holds a number gets the number kind (values pass through single-precision rounding
// both ways; a setter value that is not a number becomes 0), any other field the plain kind
// (values stored and returned unchanged). Setters declare one parameter, getters none.
#pragma once

#include <memory>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include "platform/value.hpp"

namespace qv::compat::game21::lua_runtime {
class ScriptRef;
}

namespace qv::compat::game21::lua_runtime::make_accessors {

// Bound to the environment that was current when it was made. The fields must outlive it (they
// belong to the attempt's records).
class Generator {
public:
    explicit Generator(lua_State* L);
    // Installs prefix + "_set" + name and prefix + "_get" + name.
    void operator()(std::string_view prefix, std::string_view name, double& field) const;
    void operator()(std::string_view prefix, std::string_view name, platform::Value& field) const;

private:
    lua_State* L_;
    std::shared_ptr<ScriptRef> env_;
};

// The factory: a generator for the current environment. Call it while the environment is built.
Generator make(lua_State* L);

}  // namespace qv::compat::game21::lua_runtime::make_accessors
