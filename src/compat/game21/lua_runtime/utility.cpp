/*
 * Gives level scripts their general functions: random numbers, key and mouse state, script
 * loading, screen size, player angle and difficulty values. Random calls form a chain, from
 * math.random through u_rndSwitch to one of three draw functions, which all use the game's
 * generator. Each hop of that chain looks the next function up by name in the environment, so a
 * script that redefines one changes the calls made through it. Unlike timeline steps, the changes
 * made here take effect during the call. The closures refer to the game and the module, which must
 * outlive them.
 */
#include "compat/game21/lua_runtime/utility.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "args.hpp"
#include "compat/numeric.hpp"
#include "compat/game21.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"
#include "compat/game21/random.hpp"
#include "input.hpp"
#include "log.hpp"

namespace qv::compat::game21::lua_runtime::utility {

using numeric::float_round;
using platform::Value;

namespace {

// Legacy key codes 0..100 -> key names of the keyboard scheme. Replays store key states under
// these names: never change a row.
const std::array<const char*, 101> key_table = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v",
    "w", "x", "y", "z",                                                          // 0..25
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",                            // 26..35
    "escape", "lctrl", "lshift", "lalt", "lgui", "rctrl", "rshift", "ralt", "rgui", "menu",  // 36..45
    "(", ")", ";", ",", ".", "'", "/", "\\", "~", "=", "-",                      // 46..56
    "space", "return", "backspace", "tab", "pageup", "pagedown", "end", "home", "insert", "delete",  // 57..66
    "+", "-", "*", "/",                                                          // 67..70
    "left", "right", "up", "down",                                               // 71..74
    "kp0", "kp1", "kp2", "kp3", "kp4", "kp5", "kp6", "kp7", "kp8", "kp9",        // 75..84
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15",  // 85..99
    "pause",                                                                     // 100
};

// Reading the arguments may throw; that case is answered as not headless, so the script call
// itself does not fail.
bool is_headless() {
    try {
        return args::get().headless;
    } catch (const std::exception&) {
        return false;
    }
}

// Calls the environment's current function `name` with the numbers given and returns its result.
int call_current(lua_State* L, const char* name, std::initializer_list<double> numbers) {
    push_env(L);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    for (double x : numbers) lua_pushnumber(L, x);
    // The height of the stack below the function, used to count results. With 2 values already
    // there and 2 numbers passed, the top is 5 and base is 5 - 2 - 1 = 2; the call replaces
    // function and arguments, so whatever lies above 2 is a result.
    const int base = lua_gettop(L) - static_cast<int>(numbers.size()) - 1;
    lua_call(L, static_cast<int>(numbers.size()), LUA_MULTRET);
    return lua_gettop(L) - base;
}

// Whether an active call of the script was made through the name `getPlayerSide`.
bool called_as_get_player_side(lua_State* L) {
    lua_Debug ar;
    // Level 0 is the running function and higher levels are its callers, until lua_getstack
    // returns 0. The name comes from the way the call was written, so the same function called
    // through a differently named variable does not match, and it is null when Lua finds no name.
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (lua_getinfo(L, "n", &ar) && ar.name && std::strcmp(ar.name, "getPlayerSide") == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> key_name(double code) {
    // The negated range test also rejects NaN, which would fail a plain `code < 0 || code > 100`.
    // The table is indexed only after both tests: 36 gives "escape", while 36.5 and 101 give
    // nothing.
    if (!(code >= 0 && code <= 100) || std::floor(code) != code) return std::nullopt;
    return std::string(key_table[static_cast<std::size_t>(code)]);
}

void install(Game& module, game::game& g) {
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    auto& st = g.status;
    auto& ls = g.level_status;

    wrapfun::set(L, env, "u_isHeadless", 0, [](lua_State* L) {
        lua_pushboolean(L, is_headless());
        return 1;
    });
    wrapfun::set(L, env, "u_rndReal", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.generator.get_real(0, 1));
        return 1;
    });
    wrapfun::set(L, env, "u_rndIntUpper", 1, [&g](lua_State* L) {
        lua_pushnumber(L, g.generator.get_int(1, binding::arith(L, 1)));
        return 1;
    });
    wrapfun::set(L, env, "u_rndInt", 2, [&g](lua_State* L) {
        // Read into a variable first because C++ does not fix the order in which call arguments
        // are evaluated; this way a bad lower bound is reported before a bad upper one.
        const double lower = binding::arith(L, 1);
        lua_pushnumber(L, g.generator.get_int(lower, binding::arith(L, 2)));
        return 1;
    });
    wrapfun::set(L, env, "u_rndSwitch", 3, [](lua_State* L) {
        const double mode = lua_tonumber(L, 1);
        // lua_tonumber gives 0 for a value that is no number, so without this test nil would be
        // taken for mode 0. Numeric strings such as "1" are accepted. A mode other than 0, 1 or 2
        // falls through to the result 0.
        if (lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1)) {
            if (mode == 0) return call_current(L, "u_rndReal", {});
            if (mode == 1) {
                push_env(L);
                lua_getfield(L, -1, "u_rndIntUpper");
                lua_remove(L, -2);
                // Mode 1 takes its bound from the third argument and ignores the second. The value
                // is pushed as it is, so a nil or a string is left for the called function to deal
                // with.
                lua_pushvalue(L, 3);
                const int base = lua_gettop(L) - 2;
                lua_call(L, 1, LUA_MULTRET);
                return lua_gettop(L) - base;
            }
            if (mode == 2) {
                push_env(L);
                lua_getfield(L, -1, "u_rndInt");
                lua_remove(L, -2);
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 3);
                // Function and two arguments take three slots, so base is the height below them,
                // as in mode 1 with its two slots.
                const int base = lua_gettop(L) - 3;
                lua_call(L, 2, LUA_MULTRET);
                return lua_gettop(L) - base;
            }
        }
        lua_pushnumber(L, 0);
        return 1;
    });
    // `random` of the sandbox's math: the simulation generator, through the current u_rndSwitch.
    lua_getfield(L, env, "math");
    wrapfun::set_unwrapped(L, lua_gettop(L), "random", [](lua_State* L) {
        // The arguments choose the mode: random() calls u_rndSwitch(0, 0, 0), random(6) calls
        // u_rndSwitch(1, 0, 6) and random(2, 5) calls u_rndSwitch(2, 2, 5). Nil counts as absent,
        // but a given second argument selects mode 2 even if the first is nil.
        const bool has_a = !lua_isnoneornil(L, 1);
        const bool has_b = !lua_isnoneornil(L, 2);
        const int given = lua_gettop(L);
        push_env(L);
        lua_getfield(L, -1, "u_rndSwitch");
        lua_remove(L, -2);
        if (!has_a && !has_b) {
            lua_pushnumber(L, 0);
            lua_pushnumber(L, 0);
            lua_pushnumber(L, 0);
        } else if (!has_b) {
            lua_pushnumber(L, 1);
            lua_pushnumber(L, 0);
            lua_pushvalue(L, 1);
        } else {
            lua_pushnumber(L, 2);
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
        }
        lua_call(L, 3, LUA_MULTRET);
        // The call has consumed the function and its three arguments, so everything above the
        // original arguments is a result to hand back.
        return lua_gettop(L) - given;
    });
    lua_pop(L, 1);
    wrapfun::set(L, env, "u_getAttemptRandomSeed", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.generator.get_seed());
        return 1;
    });
    wrapfun::set(L, env, "u_inMenu", 0, [](lua_State* L) {
        lua_pushboolean(L, 0);
        return 1;
    });
    // These three numbers and the string below state the same version, so they have to be changed
    // together. The closure copies `v`, which ends with each pass of the loop.
    for (auto [name, v] : {std::pair{"u_getVersionMajor", 2}, {"u_getVersionMinor", 1}, {"u_getVersionMicro", 7}}) {
        wrapfun::set(L, env, name, 0, [v](lua_State* L) {
            lua_pushnumber(L, v);
            return 1;
        });
    }
    wrapfun::set(L, env, "u_getVersionString", 0, [](lua_State* L) {
        lua_pushliteral(L, "2.1.7");
        return 1;
    });
    wrapfun::set(L, env, "u_execScript", 1, [](lua_State* L) {
        exec_script(L, wrapfun::concat_text(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "u_execDependencyScript", 4, [](lua_State* L) {
        exec_dependency_script(L, wrapfun::concat_text(L, 1), wrapfun::concat_text(L, 2),
                               wrapfun::concat_text(L, 3), wrapfun::concat_text(L, 4));
        return 0;
    });
    wrapfun::set(L, env, "u_getWidth", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.width);
        return 1;
    });
    wrapfun::set(L, env, "u_getHeight", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.height);
        return 1;
    });
    wrapfun::set(L, env, "u_setFlashEffect", 1, [&st](lua_State* L) {
        double v = 0;
        // A boolean counts as 1 or 0. Numeric strings are refused here, because the test is on the
        // actual type. luaL_error does not return, so after a bad argument the effect keeps its
        // old value.
        if (lua_type(L, 1) == LUA_TBOOLEAN) v = lua_toboolean(L, 1) ? 1 : 0;
        else if (lua_type(L, 1) == LUA_TNUMBER) v = lua_tonumber(L, 1);
        else luaL_error(L, "attempt to perform arithmetic on a %s value", luaL_typename(L, 1));
        st.flash_effect = float_round(v);
        return 0;
    });
    wrapfun::set(L, env, "u_setFlashColor", 3, [&g](lua_State* L) {
        // lua_tonumber turns a missing or non-numeric component into 0 instead of raising an
        // error.
        for (int i = 0; i < 3; ++i) g.flash_color[static_cast<std::size_t>(i)] = lua_tonumber(L, i + 1);
        return 0;
    });
    wrapfun::set(L, env, "u_log", 1, [](lua_State* L) {
        log_line(logger_name, "[lua] " + wrapfun::concat_text(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "u_isKeyPressed", 1, [](lua_State* L) {
        std::optional<std::string> name;
        // Only a real number is looked up; a string such as "36" takes the error path below, as
        // does a code outside the table.
        if (lua_type(L, 1) == LUA_TNUMBER) name = key_name(lua_tonumber(L, 1));
        if (!name) {
            error(L, "Could not find key with sfml keycode '" + wrapfun::concat_text(L, 1) + "'!");
            lua_pushboolean(L, 0);
            return 1;
        }
        lua_pushboolean(L, qv::input::get(*name));
        return 1;
    });
    wrapfun::set(L, env, "u_isMouseButtonPressed", 1, [](lua_State* L) {
        lua_pushboolean(L, qv::input::get(wrapfun::concat_text(L, 1)));
        return 1;
    });
    wrapfun::set(L, env, "u_haltTime", 1, [&st](lua_State* L) {
        // Sixtieths of a second, so 30 halts for half a second. The pause begins at once, while
        // e_stopTime queues its pause on the event timeline.
        st.pause_time(binding::arith(L, 1) / 60);
        return 0;
    });
    wrapfun::set(L, env, "u_clearWalls", 0, [&g](lua_State*) {
        g.walls.clear();
        return 0;
    });
    wrapfun::set(L, env, "u_getPlayerAngle", 0, [&g, &module](lua_State* L) {
        // In a preview the angle is NaN unless a function called as getPlayerSide is on the call
        // stack. NaN spreads through arithmetic and makes ordered comparisons false, so script
        // code has to expect that here.
        if (module.preview_mode && !called_as_get_player_side(L))
            lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN());
        else lua_pushnumber(L, g.player.get_player_angle());
        return 1;
    });
    wrapfun::set(L, env, "u_setPlayerAngle", 1, [&g](lua_State* L) {
        const double angle = lua_isnil(L, 1) ? 0 : binding::arith(L, 1);
        g.player.set_player_angle(float_round(angle));
        return 0;
    });
    wrapfun::set(L, env, "u_isFastSpinning", 0, [&st](lua_State* L) {
        lua_pushboolean(L, st.fast_spin > 0);
        return 1;
    });
    wrapfun::set(L, env, "u_forceIncrement", 0, [&g](lua_State*) {
        g.increment_difficulty();
        return 0;
    });
    wrapfun::set(L, env, "u_getDifficultyMult", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.difficulty_mult);
        return 1;
    });
    wrapfun::set(L, env, "u_getSpeedMultDM", 0, [&g](lua_State* L) {
        lua_pushnumber(L, g.get_speed_mult_dm());
        return 1;
    });
    wrapfun::set(L, env, "u_getDelayMultDM", 0, [&g, &ls](lua_State* L) {
        // The delay shrinks slowly as difficulty grows: a delay_mult of 1 stays 1 at difficulty 1
        // and becomes about 0.933 at difficulty 2.
        double r = ls.delay_mult / std::pow(g.difficulty_mult, 0.1);
        // Caps the result when the level sets a maximum: 1.5 with a maximum of 1.2 gives 1.2.
        // Written as a negation so that a NaN result is replaced by the maximum as well.
        if (ls.has_delay_max_limit() && !(r < ls.delay_max)) r = ls.delay_max;
        lua_pushnumber(L, r);
        return 1;
    });
    wrapfun::set(L, env, "u_swapPlayer", 1, [&g](lua_State* L) {
        // Lua truth applies: only nil and false give false, so a script passing 0 passes true.
        g.perform_player_swap(lua_toboolean(L, 1) != 0);
        return 0;
    });
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::utility
