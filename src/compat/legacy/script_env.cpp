/*
 * Gives the legacy script runtimes their shared glue to Lua: places in the registry, argument
 * reading, error text and the file functions of a sandbox. keep_env files a sandbox and an empty
 * cache under a key from new_registry_key, and push_registry fetches either one back. The file
 * functions work on the virtual store, and its C++ exceptions become script errors before they
 * reach Lua. The atomic key counter is the only mutable state held here; everything else lives on
 * the Lua state passed in.
 */
#include "compat/legacy/script_env.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

#include "compat/game21/lua_runtime/interpreter.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "compat/legacy/virtual_filesystem_lua.hpp"

namespace qv::compat::legacy::script_env {

namespace {

namespace vfs = legacy::virtual_filesystem;
namespace sandbox = legacy::sandbox;
using game21::lua_runtime::interpreter::error_text;

std::atomic<std::uintptr_t> next_key{1};

const char* const key_names[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u",
    "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "escape", "lctrl", "lshift",
    "lalt", "lgui", "rctrl", "rshift", "ralt", "rgui", "menu", "(", ")", ";", ",", ".", "'", "/", "\\", "~",
    "=", "-", "space", "return", "backspace", "tab", "pageup", "pagedown", "end", "home", "insert", "delete",
    "+", "-", "*", "/", "left", "right", "up", "down", "kp0", "kp1", "kp2", "kp3", "kp4", "kp5", "kp6", "kp7",
    "kp8", "kp9", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14",
    "f15", "pause",
};
static_assert(sizeof key_names / sizeof key_names[0] == 101);

}  // namespace

// Steps of 2 in the counter leave room for the cache key, which is 2 above its key: the first
// calls give 3, 7 and 11, with caches at 5, 9 and 13, so no two slots meet.
const void* new_registry_key() { return reinterpret_cast<const void*>((next_key.fetch_add(2) << 1) | 1); }

void push_registry(lua_State* L, const void* key) {
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void set_registry(lua_State* L, const void* key) {
    lua_pushlightuserdata(L, const_cast<void*>(key));
    // lua_rawset wants the key below the value, so the key just pushed is moved under the value
    // that was on top.
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void keep_env(lua_State* L, int env, const void* key) {
    lua_pushvalue(L, env);
    set_registry(L, key);
    lua_newtable(L);
    set_registry(L, cache_key(key));
}

// `env` must not be counted from the top of the stack: the closure is on top by the time the field
// is set, so -1 would then name the closure and not the sandbox.
void set_env_closure(lua_State* L, int env, const char* name, lua_CFunction f) {
    lua_pushvalue(L, env);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, env, name);
}

double number(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TNUMBER || (t == LUA_TSTRING && lua_isnumber(L, i))) return lua_tonumber(L, i);
    luaL_typerror(L, i, "number");
    return 0;
}

std::string value_text(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) return error_text(L, i);
    if (t == LUA_TBOOLEAN) return lua_toboolean(L, i) ? "true" : "false";
    return lua_typename(L, t);
}

int traceback(lua_State* L, const char* nil_message) {
    std::string message;
    const int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, 1, &len);
        message = sandbox::escape_control(std::string_view(s, len));
    } else if (nil_message && (t == LUA_TNIL || t == LUA_TNONE)) {
        message = nil_message;
    } else {
        message = std::string("(error object is a ") + lua_typename(L, t) + " value)";
    }
    // The text goes over as a C string, which a raw NUL would cut short; escaping has already
    // spelt it out. Level 0 is this handler, so the trace starts at 1.
    luaL_traceback(L, L, message.c_str(), 1);
    return 1;
}

void push_io(lua_State* L) {
    legacy::virtual_filesystem_lua::push_io(L);
    for (const char* unavailable : {"flush", "seek", "setvbuf"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, unavailable);
    }
    lua_pushcfunction(L, sandbox::io_write);
    lua_setfield(L, -2, "write");
}

int os_remove(lua_State* L) {
    std::size_t len = 0;
    const char* p = luaL_checklstring(L, 1, &len);
    vfs::remove(std::string(p, len));
    return 0;
}

std::optional<std::string> read_virtual_file(lua_State* L, const std::string& path) {
    std::optional<std::string> text;
    std::string failure;
    try {
        if (auto f = vfs::open(path, "r")) {
            text = f->read_all();
            f->close();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Raised only once the catch block is left, because luaL_error does not return and a jump out
    // of the handler would skip the end of the caught exception.
    if (!failure.empty()) luaL_error(L, "%s", failure.c_str());
    return text;
}

std::optional<std::string> key_name(double code) {
    // Written as a negated range so that NaN fails it too, and tested before the cast to int,
    // which is undefined for values out of range. A fraction such as 2.5 becomes 2, differs and
    // gives nothing.
    if (!(code >= 0 && code <= 100) || code != static_cast<double>(static_cast<int>(code))) return std::nullopt;
    return std::string(key_names[static_cast<int>(code)]);
}

}  // namespace qv::compat::legacy::script_env
