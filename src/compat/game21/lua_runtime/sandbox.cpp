/*
 * Builds the restricted world in which level scripts run. `prepare` works once per Lua state: it
 * stores the original libraries and a few functions in the registry, then clears the dangerous
 * globals. `build_env` later makes a fresh environment for an attempt from those stored originals,
 * makes it the runtime's current one, and lets the installer families add their functions.
 * `init_env` wraps that in a protected call, and `push_env` is how other code reaches the current
 * environment. The registry keys starting with `qv.` link the two stages, so a key must be written
 * in `prepare` before `build_env` or a guarded function reads it.
 */
#include "compat/game21/lua_runtime/sandbox.hpp"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "compat/game21/lua_runtime/budget.hpp"
#include "compat/game21/lua_runtime/calls.hpp"
#include "compat/game21/lua_runtime/interpreter.hpp"
#include "compat/wrapfun.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game21::lua_runtime::sandbox {

namespace {

int guarded_load(lua_State* L) {
    // Cuts or pads the arguments to chunk and chunk name, so a mode or environment passed by the
    // script is dropped.
    lua_settop(L, 2);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.load");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    // Text mode makes the interpreter's `load` refuse precompiled chunks.
    lua_pushliteral(L, "t");
    lua_call(L, 3, 1);
    // Only the first result was requested, so a chunk that does not compile yields a single nil,
    // without the message.
    if (!lua_isfunction(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    // A loaded chunk would otherwise see the state's own globals; this gives it the sandbox
    // environment.
    push_env(L);
    lua_setfenv(L, -2);
    return 1;
}

int guarded_require(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING && std::strcmp(lua_tostring(L, 1), "bit") == 0) {
        // The upvalue is the copy of the bit library made in `build_env`, so repeated calls within
        // one environment return the same table.
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }
    std::string name = wrapfun::concat_text(L, 1);
    error(L, "Script attempted to require potentially dangerous module: '" + name + "'");
    return 0;
}

// Returns nil, a message and the error number, the shape in which `io.open` reports failure, so
// scripts can handle a refusal like an ordinary missing file.
int refuse_open(lua_State* L, const char* name, int err) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", name, std::strerror(err));
    lua_pushinteger(L, err);
    return 3;
}

// Read-only, and only files that really lie inside the running pack's folder.
int guarded_open(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // A requested mode other than "rb" falls back to "r"; asking for "w" therefore opens the file
    // for reading.
    const char* mode = lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "rb") == 0 ? "rb" : "r";
    const RunningPack* pack = running_pack(L);
    if (!pack) return refuse_open(L, name, ENOENT);
    const std::string root = pack->real_folder();
    const platform::fs::Confined file = platform::fs::confined_file(name, root);
    if (file.error != 0) return refuse_open(L, name, file.error);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.io_open");
    lua_pushstring(L, file.path.c_str());
    lua_pushstring(L, mode);
    // Three results are requested because a failure returns three values. A success returns just
    // the handle, padded with two nils, which are popped below to leave the handle on top.
    lua_call(L, 2, 3);
    if (lua_isnil(L, -3)) return 3;
    lua_pop(L, 2);
    // Check what was really opened, in case a path component was swapped meanwhile.
    FILE** fp = static_cast<FILE**>(luaL_checkudata(L, -1, "FILE*"));
    if (!fp || !*fp || !platform::fs::descriptor_confined(fileno(*fp), root)) {
        // The handle is closed at once through its own method instead of waiting for the garbage
        // collector.
        lua_getfield(L, -1, "close");
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
        return refuse_open(L, name, ENOENT);
    }
    return 1;
}

int steam_unlock(lua_State* L) {
    error(L, "Attempt to unlock steam achievement '" + wrapfun::concat_text(L, 1) + "' in compat mode");
    return 0;
}

// The sandbox's xpcall: the interpreter's, except that once a call has run out of its budget
// the script's handler is skipped (it would otherwise run with the count hook silenced).
constexpr const char* xpcall_source = R"(
local real_xpcall, exhausted, type = ...
return function(f, handler, ...)
  if type(handler) ~= "function" then return real_xpcall(f, handler, ...) end
  return real_xpcall(f, function(e)
    if exhausted() then return e end
    return handler(e)
  end, ...)
end
)";

// Shallow copy of a registry table into the table at `into`, leaving out the key `except` if one
// is given. `into` must be an absolute stack index, since the pushes here would shift a relative
// one.
void copy_table(lua_State* L, const char* registry_key, int into, const char* except) {
    lua_getfield(L, LUA_REGISTRYINDEX, registry_key);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // The type is tested before `lua_tostring`, which would turn a number key into a string in
        // place and confuse `lua_next`.
        if (except && lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), except) == 0) {
            lua_pop(L, 1);
            continue;
        }
        // The stack goes from key, value to key, key, value; `lua_rawset` takes the upper two and
        // leaves the key that `lua_next` needs to continue.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, into);
    }
    lua_pop(L, 1);
}

void clear_cache(lua_State* L) {
    Runtime& r = interpreter::runtime_of(L);
    // The registry slots are released before the map forgets their numbers; otherwise the cached
    // values could never be collected.
    for (auto& [path, ref] : r.cache) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    r.cache.clear();
}

}  // namespace

void prepare(lua_State* L) {
    auto keep_global = [L](const char* global, const char* key) {
        lua_getglobal(L, global);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    };
    keep_global(LUA_STRLIBNAME, "qv.string");
    keep_global(LUA_MATHLIBNAME, "qv.math");
    keep_global(LUA_BITLIBNAME, "qv.bit");
    keep_global(LUA_TABLIBNAME, "qv.table");
    keep_global(LUA_COLIBNAME, "qv.coroutine");
    keep_global("load", "qv.load");
    // The `io` global is removed further down, so only its `open` is kept, for `guarded_open`.
    lua_getglobal(L, LUA_IOLIBNAME);
    lua_getfield(L, -1, "open");
    lua_setfield(L, LUA_REGISTRYINDEX, "qv.io_open");
    lua_pop(L, 1);

    if (luaL_loadbufferx(L, xpcall_source, std::strlen(xpcall_source), "=xpcall", "t") != 0) lua_error(L);
    // The chunk receives the real `xpcall`, the budget test and `type` as arguments and keeps them
    // as locals, so later changes to globals do not affect the wrapper it returns.
    lua_getglobal(L, "xpcall");
    lua_pushcfunction(L, budget::exhausted);
    lua_getglobal(L, "type");
    lua_call(L, 3, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "qv.xpcall");

    // Nothing that reaches files, the debug interface or precompiled code stays in the state's
    // own globals either.
    for (const char* g : {LUA_IOLIBNAME, LUA_DBLIBNAME, "load", "loadstring", "loadfile", "dofile", "module",
                          "require", "package", "getfenv", "setfenv", "newproxy"}) {
        lua_pushnil(L);
        lua_setglobal(L, g);
    }
    // File handles keep their methods but do not hand out their shared metatable.
    luaL_getmetatable(L, "FILE*");
    if (lua_istable(L, -1)) {
        // With this field set, `getmetatable` on a file handle returns false instead of the
        // metatable, and `setmetatable` refuses to replace a protected one.
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);
}

void build_env(lua_State* L, const Installers& families) {
    Runtime& r = interpreter::runtime_of(L);
    clear_cache(L);
    // Clears the abort mark of an earlier run, so the new environment starts without it.
    r.box->aborted = false;

    lua_newtable(L);
    int env = lua_gettop(L);
    for (const char* g : {"next", "error", "assert", "pcall", "xpcall", "tonumber", "tostring", "type", "ipairs",
                          "pairs", "print", "unpack", "getmetatable", "setmetatable"}) {
        if (std::strcmp(g, "xpcall") == 0) lua_getfield(L, LUA_REGISTRYINDEX, "qv.xpcall");
        else lua_getglobal(L, g);
        lua_setfield(L, env, g);
    }
    lua_newtable(L);
    lua_setfield(L, env, "string");
    lua_newtable(L);
    lua_setfield(L, env, "math");
    lua_pushcfunction(L, guarded_load);
    lua_setfield(L, env, "load");
    lua_pushvalue(L, env);
    lua_setfield(L, env, "_G");
    lua_pushvalue(L, env);
    // The new environment becomes current before the families run, because they find it through
    // `push_env`. The old reference is released only after the new one is stored.
    int old = r.env_ref;
    r.env_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_unref(L, LUA_REGISTRYINDEX, old);

    lua_getfield(L, env, "string");
    copy_table(L, "qv.string", lua_gettop(L), nullptr);
    // Strings' methods are this sandbox's copy; whatever a script did to the shared metatable
    // before is gone.
    lua_pushliteral(L, "");
    lua_newtable(L);
    // Strings share one metatable, so setting it on a single string value makes calls like
    // `s:upper()` use this environment's `string` table.
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 2);
    lua_getfield(L, env, "math");
    // The copy leaves out `randomseed`, so it does not reach the script's `math` table from the
    // library.
    copy_table(L, "qv.math", lua_gettop(L), "randomseed");
    lua_pop(L, 1);
    // Fresh copies of the other libraries too: what one attempt stores in them must not reach
    // the next attempt of the thread, or a verifying thread would play a different game.
    for (const auto& [name, key] : {std::pair{"table", "qv.table"}, std::pair{"coroutine", "qv.coroutine"}}) {
        lua_newtable(L);
        copy_table(L, key, lua_gettop(L), nullptr);
        lua_setfield(L, env, name);
    }

    for (const auto* install : {&families.level, &families.style, &families.audio, &families.timelines,
                                &families.utility, &families.walls, &families.custom_timelines,
                                &families.custom_walls, &families.shaders}) {
        // Families left empty in `Installers` are skipped.
        if (*install) (*install)();
    }
    wrapfun::set(L, env, "steam_unlockAchievement", 1, steam_unlock);

    // This copy is reachable only through `require("bit")`; it becomes the closure's upvalue and
    // is not set as a global.
    lua_newtable(L);
    copy_table(L, "qv.bit", lua_gettop(L), nullptr);
    lua_pushcclosure(L, guarded_require, 1);
    lua_setfield(L, env, "require");
    lua_newtable(L);
    lua_pushcfunction(L, guarded_open);
    lua_setfield(L, -2, "open");
    lua_setfield(L, env, "io");
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::sandbox

namespace qv::compat::game21::lua_runtime {

void push_env(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, interpreter::runtime_of(L).env_ref); }

void init_env(const Installers& families) { init_env(interpreter::of_thread(), families); }

void init_env(Runtime& runtime, const Installers& families) {
    lua_State* L = interpreter::ensure_state(runtime);
    // An error raised while building comes back as a message, which is reported, and the success
    // line below is not logged.
    auto err = protect(L, [&](lua_State* L) { sandbox::build_env(L, families); });
    if (err) {
        calls::report(L, "Could not build the level's environment: " + *err);
        return;
    }
    log_line(logger_name, "initialized environment");
}

}  // namespace qv::compat::game21::lua_runtime
