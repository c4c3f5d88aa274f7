#include "compat/game21/callbacks.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>
#include <map>
#include <string>

#include "compat/game21/lua_runtime.hpp"
#include "context.hpp"

namespace qv::compat::game21::callbacks {

namespace {

// Registry references of the callback names, so that looking a name up allocates nothing.
struct Names {
    std::map<std::string, int, std::less<>> refs;
};

// Pushes the interned name, anchoring it first when this state does not hold it yet.
bool push_name(lua_State* L, const char* name) {
    auto& refs = qv::local<Names>().refs;
    if (auto it = refs.find(name); it != refs.end()) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
        if (lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), name) == 0) return true;
        lua_pop(L, 1);
        refs.erase(it);
    }
    int ref = LUA_NOREF;
    lua_runtime::protect(L, [&](lua_State* L) {
        lua_pushstring(L, name);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    });
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return false;
    refs.emplace(name, ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

bool surely_absent(const char* name) {
    lua_State* L = lua_runtime::state();
    const int top = lua_gettop(L);
    lua_runtime::push_env(L);
    bool absent = false;
    if (lua_istable(L, -1) && !lua_getmetatable(L, -1) && push_name(L, name)) {
        lua_rawget(L, -2);
        absent = lua_isnil(L, -1);
    }
    lua_settop(L, top);
    return absent;
}

}  // namespace

platform::Value run(const char* name, std::initializer_list<platform::Value> args) {
    if (surely_absent(name)) return {};
    return lua_runtime::run_fn_if_exists(name, args);
}

}  // namespace qv::compat::game21::callbacks
