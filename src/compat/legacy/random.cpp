/*
 * Draws, seeds and hashes work on the registry's "qv.math" table of the script state. C++ callers
 * go through call_math(), which wraps the call in protect(); script_randomseed() already runs
 * inside a Lua call and uses the API directly. gate() stands before seed_through_gate() and
 * script_randomseed(), while seed() bypasses it.
 */
#include "compat/legacy/random.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "compat/game21/lua_runtime.hpp"
#include "compat/music.hpp"
#include "input.hpp"

namespace qv::compat::legacy::random {

namespace {

namespace rt = game21::lua_runtime;

// Calls the original math library's `name` with `args`; its first result.
double call_math(const char* name, std::initializer_list<double> args) {
    lua_State* L = rt::state();
    double out = 0;
    auto err = rt::protect(L, [&](lua_State* L) {
        lua_getfield(L, LUA_REGISTRYINDEX, "qv.math");
        lua_getfield(L, -1, name);
        for (double a : args) lua_pushnumber(L, a);
        lua_call(L, static_cast<int>(args.size()), 1);
        out = lua_tonumber(L, -1);
    });
    if (err) throw std::runtime_error("random source: " + *err);
    return out;
}

// Without a replacement, or with one that is no number, the given seed is used unchanged. A 64-bit
// integer above 2^53 may be rounded by the conversion.
double gate(double seed) {
    std::optional<platform::Value> next = qv::input::next_seed(platform::Value(seed));
    if (next && next->is_number()) return next->as_number();
    if (next && next->is_uint64()) return static_cast<double>(next->as_uint64());
    return seed;
}

}  // namespace

void seed(double s) { call_math("randomseed", {s}); }

void seed_through_gate(double s) { seed(gate(s)); }

double fraction() { return call_math("random", {}); }

double integer(double m, double n) { return call_math("random", {m, n}); }

unsigned long long state_digest() {
    lua_State* L = rt::state();
    unsigned long long h = 1469598103934665603ull;
    rt::protect(L, [&](lua_State* L) {
        lua_getfield(L, LUA_REGISTRYINDEX, "qv.math");
        lua_getfield(L, -1, "random");
        // The generator's state is reached as the first upvalue of `random`. If that is not a
        // userdata, the hash keeps its starting value.
        if (!lua_getupvalue(L, -1, 1) || lua_type(L, -1) != LUA_TUSERDATA) return;
        const auto* bytes = static_cast<const unsigned char*>(lua_touserdata(L, -1));
        // The four 64-bit words of the generator, not the padding behind them.
        const std::size_t n = std::min<std::size_t>(lua_objlen(L, -1), 32);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= bytes[i];
            h *= 1099511628211ull;
        }
    });
    return h;
}

void use_for_music() {
    music::set_host_random([](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int64_t>(integer(static_cast<double>(lo), static_cast<double>(hi)));
    });
}

int script_randomseed(lua_State* L) {
    // Checked before the gate is asked, so a call with a bad argument raises its error without
    // touching the input layer.
    const double s = luaL_checknumber(L, 1);
    const double seeded = gate(s);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.math");
    lua_getfield(L, -1, "randomseed");
    lua_pushnumber(L, seeded);
    lua_call(L, 1, 0);
    return 0;
}

}  // namespace qv::compat::legacy::random
