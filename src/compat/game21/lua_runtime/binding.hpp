// Small helpers shared by the 2.1 script families: the environment table and arguments as the
// script language's arithmetic sees them.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <array>
#include <exception>
#include <string>

#include "compat/game21/lua_runtime.hpp"
#include "compat/wrapfun.hpp"

namespace qv::compat::game21::lua_runtime::binding {

// Pushes the current environment and gives its stack index.
inline int push_env_index(lua_State* L) {
    push_env(L);
    return lua_gettop(L);
}

// A number or numeric text as arithmetic takes it; anything else raises the interpreter's error.
inline double arith(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index);
    if (lua_type(L, index) == LUA_TSTRING && lua_isnumber(L, index)) return lua_tonumber(L, index);
    luaL_error(L, "attempt to perform arithmetic on a %s value", luaL_typename(L, index));
    return 0;
}

// Makes `alias` the same function object as `name`.
inline void alias(lua_State* L, int env, const char* alias_name, const char* name) {
    lua_getfield(L, env, name);
    lua_setfield(L, env, alias_name);
}

inline void push_color(lua_State* L, const std::array<double, 4>& c) {
    for (double x : c) lua_pushnumber(L, x);
}

// A timeline step of host code, run under the error reporter: an error is reported and the step
// counts as done.
template <class F>
auto reported(Runtime& runtime, F f) {
    return [&runtime, f = std::move(f)]() {
        try {
            f();
        } catch (const std::exception& e) {
            error(runtime, e.what());
        }
    };
}

}  // namespace qv::compat::game21::lua_runtime::binding
