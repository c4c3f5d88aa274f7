// What level scripts may reach: the state's own globals stripped of files, the debug interface
// and precompiled code at its creation, and the environment each attempt builds afresh from
// copies of the libraries, with guarded `load`, `require`, `xpcall` and `io.open`.
#pragma once

extern "C" {
#include <lua.h>
}

#include "compat/game21/lua_runtime.hpp"

namespace qv::compat::game21::lua_runtime::sandbox {

// At the state's creation, once the libraries are open: keeps the libraries the environments
// copy and removes what no script may reach from the state's globals.
void prepare(lua_State* L);
// A new environment with the sandbox's globals and the families (inside a protected call).
void build_env(lua_State* L, const Installers& families);

}  // namespace qv::compat::game21::lua_runtime::sandbox
