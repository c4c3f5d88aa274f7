/*
 * Binds C++ callables into Lua and applies the last-n-arguments convention to them and to script
 * functions. On the host side, the callable lives in a userdata that is the closure's first
 * upvalue; the C entry points fetch it there and run it through guarded. On the script side,
 * prepare_state puts getinfo and a compiled builder into the registry, param_info reads the
 * parameter count and wrap calls the builder with it. prepare_state must therefore run before wrap
 * is used on a script function.
 */
#include "compat/wrapfun.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace qv::compat::wrapfun {

namespace {

constexpr const char* host_meta = "qv.wrapfun.host";
constexpr const char* getinfo_key = "qv.wrapfun.getinfo";
constexpr const char* builder_key = "qv.wrapfun.builder";

// Script-level wrapper: pure script code, so a yield inside `fun` passes through it.
constexpr const char* builder_source = R"(
local select, error = ...
return function(fun, n)
  if n == 0 then return fun end
  return function(...)
    local k = select('#', ...)
    if k < n then error("too few arguments", 0) end
    return fun(select(k - n + 1, ...))
  end
end
)";

// Lua frees the block itself but knows nothing of C++ destructors, so what the callable captured
// has to be released here.
int host_gc(lua_State* L) {
    static_cast<Host*>(lua_touserdata(L, 1))->~Host();
    return 0;
}

void push_host(lua_State* L, Host fn) {
    void* mem = lua_newuserdata(L, sizeof(Host));
    // The object is built before the metatable is attached, so the collector can never run host_gc
    // on raw memory.
    new (mem) Host(std::move(fn));
    if (luaL_newmetatable(L, host_meta)) {
        lua_pushcfunction(L, host_gc);
        lua_setfield(L, -2, "__gc");
        // Makes getmetatable answer false instead of handing a script the metatable and its __gc.
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_setmetatable(L, -2);
}

int call_unwrapped(lua_State* L) {
    return guarded(L, *static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1))));
}

int call_wrapped(lua_State* L) {
    int n = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    int k = lua_gettop(L);
    if (k < n) return luaL_error(L, "too few arguments");
    if (k > n) {
        // Move the trailing n arguments down to 1..n; no list is built.
        int off = k - n;
        // With k = 5 and n = 2, slot 4 goes to 1 and slot 5 to 2. Going upwards matters when the
        // ranges overlap: each slot is read before it is overwritten. With n = 0 only the settop
        // acts, and clears everything.
        for (int i = 1; i <= n; ++i) {
            lua_pushvalue(L, off + i);
            lua_replace(L, i);
        }
        lua_settop(L, n);
    }
    return guarded(L, *static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1))));
}

}  // namespace

int guarded(lua_State* L, const Host& f) {
    // A plain array, because lua_error may leave by a long jump that would skip a std::string's
    // destructor. Longer messages are cut to 1023 characters.
    char msg[1024];
    try {
        return f(L);
    } catch (const std::exception& e) {
        std::snprintf(msg, sizeof msg, "%s", e.what());
    }
    // Script errors are foreign exceptions to C++ and are never caught above. The message is
    // raised only after the handler has finished.
    lua_pushstring(L, msg);
    return lua_error(L);
}

void push(lua_State* L, int nparams, Host fn) {
    push_host(L, std::move(fn));
    // The count must be the second upvalue, behind the userdata, as call_wrapped reads them by
    // position.
    lua_pushinteger(L, nparams < 0 ? 0 : nparams);
    lua_pushcclosure(L, call_wrapped, 2);
}

void push_unwrapped(lua_State* L, Host fn) {
    push_host(L, std::move(fn));
    lua_pushcclosure(L, call_unwrapped, 1);
}

void set(lua_State* L, int table_index, const char* name, int nparams, Host fn) {
    // A relative index is made absolute before the push moves the top: with three slots in use, -1
    // becomes 3. Pseudo-indices such as the registry stay as they are.
    table_index = table_index < 0 && table_index > LUA_REGISTRYINDEX ? lua_gettop(L) + table_index + 1 : table_index;
    push(L, nparams, std::move(fn));
    lua_setfield(L, table_index, name);
}

void set_unwrapped(lua_State* L, int table_index, const char* name, Host fn) {
    table_index = table_index < 0 && table_index > LUA_REGISTRYINDEX ? lua_gettop(L) + table_index + 1 : table_index;
    push_unwrapped(L, std::move(fn));
    lua_setfield(L, table_index, name);
}

void prepare_state(lua_State* L) {
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "getinfo");
        lua_setfield(L, LUA_REGISTRYINDEX, getinfo_key);
    }
    lua_pop(L, 1);
    if (luaL_loadbufferx(L, builder_source, std::char_traits<char>::length(builder_source), "=wrapfun", "t") != 0) {
        lua_error(L);
    }
    // Both become locals of the builder chunk, so wrappers keep working when a sandbox later
    // replaces these globals.
    lua_getglobal(L, "select");
    lua_getglobal(L, "error");
    lua_call(L, 2, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, builder_key);
}

ParamInfo param_info(lua_State* L, int index) {
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    ParamInfo info;
    // C functions are answered before the registry is touched, so this branch works without
    // prepare_state.
    if (lua_iscfunction(L, index)) {
        info.isvararg = true;
        return info;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, getinfo_key);
    if (!lua_isfunction(L, -1)) luaL_error(L, "parameter information is not available in this state");
    lua_pushvalue(L, index);
    lua_pushliteral(L, "u");
    lua_call(L, 2, 1);
    lua_getfield(L, -1, "nparams");
    info.nparams = static_cast<int>(lua_tointeger(L, -1));
    lua_getfield(L, -2, "isvararg");
    info.isvararg = lua_toboolean(L, -1) != 0;
    // Removes the info table and the two fields read from it, leaving the stack as high as it was.
    lua_pop(L, 3);
    return info;
}

void wrap(lua_State* L, int index) {
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    luaL_checktype(L, index, LUA_TFUNCTION);
    ParamInfo info = param_info(L, index);
    // This also covers C functions and `function(...)`, which report 0 parameters and keep all
    // their arguments. A `function(a, ...)` does get wrapped, and its vararg part is then always
    // empty.
    if (info.nparams == 0) {
        lua_pushvalue(L, index);
        return;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, builder_key);
    if (!lua_isfunction(L, -1)) luaL_error(L, "wrap is not available in this state");
    lua_pushvalue(L, index);
    lua_pushinteger(L, info.nparams);
    // For n = 2 and a call with (a, b, c), the wrapper computes select(3 - 2 + 1, ...) and passes
    // b and c.
    lua_call(L, 2, 1);
}

std::string concat_text(lua_State* L, int index) {
    int t = lua_type(L, index);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        // On a copy: converting a number in place would change the caller's argument.
        lua_pushvalue(L, index);
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        // Copied with its length before the pop, so embedded zero bytes survive and the text no
        // longer depends on Lua's collector.
        std::string out(s, len);
        lua_pop(L, 1);
        return out;
    }
    luaL_error(L, "attempt to concatenate a %s value", lua_typename(L, t));
    return {};
}

double number_or_zero(lua_State* L, int index) {
    // The type is compared because lua_isnumber would also accept a text such as "5".
    return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 0.0;
}

}  // namespace qv::compat::wrapfun
