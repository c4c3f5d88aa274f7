/*
 * Prepares a Lua state for scripts and refuses one that lacks a needed behaviour. A new state gets
 * the standard libraries first, because the probes use them; then the JIT is switched off and a
 * table of small Lua snippets is run, each testing one behaviour. Failures are collected into a
 * single exception, and a new state that fails is closed before that exception leaves.
 */
#include "platform_adjust.hpp"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
#include <luajit.h>
}

namespace qv::platform_adjust {

namespace {

struct Probe {
    const char* name;
    const char* code;  // returns true when the behaviour is present, or false and a message
};

// In the suspending probe the first resume yields 1; resuming with 5 passes the assert, raises
// 'after' inside pcall and runs on to yield 2; resuming with 7 makes xpcall return 7.
constexpr Probe probes[] = {
    {"xpcall extra arguments",
     "local ok, a, b = xpcall(function(x, y) return x, y end, debug.traceback, 1, 2)\n"
     "return ok and a == 1 and b == 2, 'xpcall does not pass its extra arguments'"},
    {"parameter information",
     "local i = debug.getinfo(function(a, b) end, 'u')\n"
     "local v = debug.getinfo(function(a, ...) end, 'u')\n"
     "return i.nparams == 2 and i.isvararg == false and v.nparams == 1 and v.isvararg == true,\n"
     "  'debug.getinfo does not report nparams and isvararg'"},
    {"suspending inside protected calls",
     "local co = coroutine.create(function()\n"
     "  local ok, err = pcall(function() local v = coroutine.yield(1); assert(v == 5); error('after') end)\n"
     "  local ok2, r = xpcall(function() return coroutine.yield(2) end, debug.traceback)\n"
     "  return ok, err, ok2, r\n"
     "end)\n"
     "local _, y1 = coroutine.resume(co)\n"
     "local _, y2 = coroutine.resume(co, 5)\n"
     "local done, ok, err, ok2, r = coroutine.resume(co, 7)\n"
     "return y1 == 1 and y2 == 2 and done and ok == false and tostring(err):find('after') ~= nil\n"
     "  and ok2 == true and r == 7, 'a coroutine cannot suspend inside pcall or xpcall'"},
    {"bit library",
     "local bit = require('bit')\n"
     "return type(bit) == 'table' and bit.band(6, 3) == 2 and bit.lshift(1, 4) == 16,\n"
     "  'no bit library to load as \"bit\"'"},
};

}  // namespace

std::vector<Feature> check(lua_State* L) {
    std::vector<Feature> out;
    for (const auto& p : probes) {
        int top = lua_gettop(L);
        Feature f{p.name, false, {}};
        // Either failure leaves an error message on top of the stack; success leaves exactly two
        // results, a missing second one being padded with nil.
        if (luaL_loadbuffer(L, p.code, std::char_traits<char>::length(p.code), p.name) != 0 ||
            lua_pcall(L, 0, 2, 0) != 0) {
            const char* m = lua_tostring(L, -1);
            f.detail = m ? m : "error";
        } else {
            f.present = lua_toboolean(L, -2) != 0;
            if (!f.present) {
                const char* m = lua_tostring(L, -1);
                f.detail = m ? m : "";
            }
        }
        // Drops whatever results or message the probe left, so the next probe and the caller find
        // the stack as it was.
        lua_settop(L, top);
        out.push_back(std::move(f));
    }
    return out;
}

void apply(lua_State* L) {
    // Index 0 with the engine mode covers the whole state. It comes first so that the probes run
    // interpreted too.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    std::string missing;
    for (const auto& f : check(L)) {
        if (!f.present) missing += (missing.empty() ? "" : "; ") + f.name + ": " + f.detail;
    }
    if (!missing.empty()) throw Error("The script interpreter lacks " + missing);
}

lua_State* new_state() {
    lua_State* L = luaL_newstate();
    if (!L) throw Error("Could not create a script state");
    luaL_openlibs(L);
    try {
        apply(L);
    } catch (...) {
        lua_close(L);
        throw;
    }
    return L;
}

}  // namespace qv::platform_adjust
