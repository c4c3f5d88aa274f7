/*
 * Builds the global table a legacy level script runs in and supplies functions for it.
 * install_base() fills the table with selected globals, then calls copy_libraries() and
 * install_math(); compile() and load() bind compiled chunks to such a table as their environment.
 * The library tables are made afresh for each environment from those in the registry, so a script
 * that changes an entry of its own `string` or `math` leaves the originals as they were.
 */
#include "compat/legacy/sandbox.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "compat/game21/lua_runtime.hpp"
#include "compat/legacy/random.hpp"
#include "compat/legacy/virtual_filesystem_lua.hpp"
#include "compat/wrapfun.hpp"

namespace qv::compat::legacy::sandbox {

namespace {

// A negative index would point elsewhere after the next push, so callers fix it first: with five
// values on the stack, -1 becomes 5. Pseudo-indices pass unchanged.
int abs_index(lua_State* L, int i) { return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1; }

// Copies the registry's table `key` (the standard library as the state opened it) into the
// table on top of the stack.
void copy_from_registry(lua_State* L, const char* key) {
    const int into = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // lua_next needs the key again, so a copy goes under the value: key, key, value. The
        // rawset takes the upper two and leaves the first.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, into);
    }
    lua_pop(L, 1);
}

}  // namespace

void copy_libraries(lua_State* L, int env) {
    env = abs_index(L, env);
    for (const auto& [name, key] : {std::pair{"string", "qv.string"}, std::pair{"table", "qv.table"},
                                    std::pair{"coroutine", "qv.coroutine"}}) {
        lua_newtable(L);
        copy_from_registry(L, key);
        lua_setfield(L, env, name);
    }
    // Lua keeps one metatable for all strings of a state, so this changes method calls such as
    // s:upper() everywhere in it: they now look in the latest environment's `string`. The false
    // `__metatable` is what scripts get from getmetatable instead of the table.
    lua_pushliteral(L, "");
    lua_newtable(L);
    lua_getfield(L, env, "string");
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

void install_math(lua_State* L, int env) {
    env = abs_index(L, env);
    // The new table holds only randomseed; other names are found in the original through
    // `__index`. A script's pairs() over it therefore does not list them.
    lua_newtable(L);
    wrapfun::set_unwrapped(L, lua_gettop(L), "randomseed", [](lua_State* L) { return random::script_randomseed(L); });
    lua_newtable(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.math");
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_setfield(L, env, "math");
}

void install_base(lua_State* L, int env) {
    for (const char* name : {"next", "error", "assert", "pcall", "tonumber", "tostring", "type", "unpack",
                             "getmetatable", "setmetatable", "ipairs", "pairs"}) {
        lua_getglobal(L, name);
        lua_setfield(L, env, name);
    }
    // The budget-aware xpcall of the state, when it has one.
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.xpcall");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_getglobal(L, "xpcall");
    }
    lua_setfield(L, env, "xpcall");
    lua_pushcfunction(L, print);
    lua_setfield(L, env, "print");
    copy_libraries(L, env);
    install_math(L, env);
}

// On success the function is left on the stack, bound to `env` but not run; on failure nothing is
// left and the message is returned. Mode "t" refuses precompiled chunks.
std::optional<std::string> compile(lua_State* L, std::string_view code, const std::string& chunk_name, int env) {
    env = abs_index(L, env);
    if (luaL_loadbufferx(L, code.data(), code.size(), chunk_name.c_str(), "t") != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "could not compile";
        lua_pop(L, 1);
        return message;
    }
    lua_pushvalue(L, env);
    lua_setfenv(L, -2);
    return std::nullopt;
}

int load(lua_State* L) {
    // Pads a missing chunk name with nil, so the two arguments sit at fixed places.
    lua_settop(L, 2);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.load");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    lua_call(L, 3, 2);
    if (lua_isfunction(L, -2)) {
        // The environment is this closure's first upvalue, so whoever pushes the function must
        // supply it. A failed load skips this and returns nil and the message.
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_setfenv(L, -3);
    }
    return 2;
}

bool is_inside_pack(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    std::size_t start = 0;
    // Compares whole components: "a/../b" is refused, "a..b" is not. The <= lets the empty part
    // after a final slash be visited before the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives; an escape byte becomes \x1B.
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: {
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            }
        }
    }
    return out;
}

int os_time(lua_State* L) {
    std::time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        auto field = [L](const char* key, int d) {
            lua_getfield(L, 1, key);
            int v;
            if (lua_isnumber(L, -1)) {
                v = static_cast<int>(lua_tointeger(L, -1));
            } else {
                // A negative default marks a required field: day, month and year raise an error
                // when absent, while the hour falls back to noon.
                if (d < 0) luaL_error(L, "field '%s' missing in date table", key);
                v = d;
            }
            lua_pop(L, 1);
            return v;
        };
        std::tm ts{};
        ts.tm_sec = field("sec", 0);
        ts.tm_min = field("min", 0);
        ts.tm_hour = field("hour", 12);
        ts.tm_mday = field("day", -1);
        ts.tm_mon = field("month", -1) - 1;
        ts.tm_year = field("year", -1) - 1900;
        lua_getfield(L, 1, "isdst");
        // -1 leaves it to mktime to decide whether daylight saving time applies.
        ts.tm_isdst = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
        lua_pop(L, 1);
        t = std::mktime(&ts);
    }
    if (t == static_cast<std::time_t>(-1)) lua_pushnil(L);
    else lua_pushnumber(L, static_cast<lua_Number>(t));
    return 1;
}

int print(lua_State* L) {
    const int n = lua_gettop(L);
    std::string line;
    // Taken from the state's globals, so a `tostring` that a script defines in its own environment
    // is not used.
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) line += '\t';
        // Escaping is done per argument, so the tabs between arguments and the final line break
        // stay real.
        line += escape_control(std::string_view(s, len));
        lua_pop(L, 1);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int io_write(lua_State* L) {
    if (!virtual_filesystem_lua::to_file(L, 1))
        return luaL_error(L, "io.write is not available: level scripts can only write to their virtual files");
    const int n = lua_gettop(L);
    lua_getfield(L, 1, "write");
    // Turns the stack from file, a, b into write, file, a, b, so the call amounts to file:write(a,
    // b) and n already counts the file.
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace qv::compat::legacy::sandbox
