/*
 * Runs 2.0 level scripts against a game record. init_env builds one environment table per Runtime
 * and keeps it in the Lua registry; script files and named callbacks then run inside it. Interface
 * functions either act at once, such as the level setters, or append an entry to a timeline that
 * takes effect when the tick reaches it. Errors in scripts are logged and do not travel to the
 * caller, so a level goes on after a failing call. init_env has to come before scripts are run.
 */
#include "compat/game20/lua_runtime.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}


#include "compat/game20/game.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/lua_runtime/interpreter.hpp"
#include "compat/legacy/random.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/legacy/script_env.hpp"
#include "compat/legacy/utils.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "compat/numeric.hpp"
#include "compat/sound.hpp"
#include "compat/wrapfun.hpp"
#include "input.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game20::lua_runtime {

namespace {

namespace state = game21::lua_runtime;
namespace vfs = legacy::virtual_filesystem;
namespace sandbox = legacy::sandbox;
using game21::lua_runtime::interpreter::error_text;
using legacy::script_env::number;
using legacy::script_env::push_registry;
using legacy::script_env::value_text;

void log_line(const std::string& text) { state::log_line(logger_name, text); }

// The environment and the cache of compiled chunks are stored under keys that come from the
// Runtime's own registry key, which keeps the tables of two Runtimes apart.
const void* env_key(const Runtime* r) { return r->registry_key(); }
const void* cache_key(const Runtime* r) { return legacy::script_env::cache_key(r->registry_key()); }

int traceback_handler(lua_State* L) { return legacy::script_env::traceback(L, nullptr); }

// ---- arguments ----

// A number parameter that may be missing (0).
double number_or_zero(lua_State* L, int i) { return lua_isnoneornil(L, i) ? 0 : number(L, i); }

// Lua truth: nil, false and a missing argument give false, while the number 0 gives true.
bool flag(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }

// A message: a text, or a number shown as text; missing shows nothing.
std::string message_text(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TNIL || t == LUA_TNONE) return {};
    if (t == LUA_TSTRING || t == LUA_TNUMBER) return error_text(L, i);
    luaL_typerror(L, i, "string");
    return {};
}

// ---- the sandbox's own standard functions ----

int os_execute(lua_State* L) {
    // The command is only logged, with control characters escaped; nothing is run and the script
    // gets no result.
    log_line("Level attempted to execute potentially malicious command: '" +
             sandbox::escape_control(value_text(L, 1)) + "'");
    return 0;
}

int dofile(lua_State* L) {
    std::size_t len = 0;
    const char* p = luaL_checklstring(L, 1, &len);
    const std::string path(p, len);
    const std::optional<std::string> text = legacy::script_env::read_virtual_file(L, path);
    if (!text) return 0;
    // The path and text are already copied into C++ strings, so the arguments can go. The
    // environment then sits at index 1, which is the index passed to compile.
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    if (sandbox::compile(L, *text, "=" + path, 1))
        return luaL_error(L, "Failed executing virtual file '%s'", path.c_str());
    lua_call(L, 0, LUA_MULTRET);
    // The environment is still at index 1 and is not a result: a file returning two values leaves
    // a top of 3, so 2 is returned.
    return lua_gettop(L) - 1;
}

// ---- the 62 interface functions ----

using game::game;

// Three entries: show, wait, clear. They sit on the message timeline, so a second message queued
// meanwhile begins after the first one is cleared. The duration is in frames.
void add_message(game& g, const std::string& text, double duration) {
    g.message_timeline.append_do([&g, text] {
        sound::play_game("beep.ogg");
        g.message_text = text;
    });
    g.message_timeline.append_wait(duration);
    g.message_timeline.append_do([&g] { g.message_text.clear(); });
}

// A wait of 10 frames, then a test of the level time every time the wait has passed.
void append_poll(game& g, timeline::Timeline& tl, double time) {
    // The jump is relative, so the wait and the test must stay next to each other. Even a time
    // already reached costs one wait of 10 frames, and a level time between two tests is noticed
    // at the later one.
    tl.append_wait(10);
    tl.append_do([&g, &tl, time] {
        if (g.status.current_time < time) tl.jump_to(tl.get_current_index() - 2);
    });
}

// Binds script names to closures over the game. The setters, rounded setters, flag setters and
// getters take a pointer to a level parameter, so one body serves many names.
class Installer : public legacy::script_env::Installer<game, Runtime> {
public:
    using legacy::script_env::Installer<game, Runtime>::Installer;

    void setter(const char* name, double level_status::level_status::*field) {
        // A local reference lets the closure hold the game itself. Capturing the Installer's
        // member would need this, and the Installer is a temporary that is gone once build_env has
        // used it.
        game& g = g_;
        def(name, 1, [&g, field](lua_State* L) {
            // Takes effect at once, even for walls already queued: they read the speed multiplier
            // only when their timeline entry runs.
            g.level_status.*field = number(L, 1);
            return 0;
        });
    }
    void rounded_setter(const char* name, double level_status::level_status::*field) {
        game& g = g_;
        def(name, 1, [&g, field](lua_State* L) {
            // A missing argument counts as 0 here, whereas the plain setter hands it to number.
            g.level_status.*field = numeric::round_to_even(number_or_zero(L, 1));
            return 0;
        });
    }
    void flag_setter(const char* name, bool level_status::level_status::*field) {
        game& g = g_;
        def(name, 1, [&g, field](lua_State* L) {
            g.level_status.*field = flag(L, 1);
            return 0;
        });
    }
    void getter(const char* name, double level_status::level_status::*field) {
        game& g = g_;
        def(name, 0, [&g, field](lua_State* L) {
            lua_pushnumber(L, g.level_status.*field);
            return 1;
        });
    }

    void install() {
        game& g = g_;
        Runtime& rt = rt_;
        // u_
        def("u_log", 1, [](lua_State* L) {
            log_line("Lua: " + sandbox::escape_control(wrapfun::concat_text(L, 1)));
            return 0;
        });
        def("u_execScript", 1, [&g, &rt](lua_State* L) {
            const std::string script = wrapfun::concat_text(L, 1);
            const std::string relative = "Scripts/" + script;
            const std::string folder = g.pack ? g.pack->path() : std::string();
            // The check sees the path with "Scripts/" in front but without the pack folder, so it
            // judges the script's place relative to the pack. A rejected path is logged and the
            // calling script goes on.
            if (!sandbox::is_inside_pack(relative)) {
                rt.error(L, "Failed to load '" + sandbox::escape_control(folder + relative) + "'");
                return 0;
            }
            // Runs immediately, inside the calling script. The folder is joined without a
            // separator, so it has to end in one: "packs20/a/" and "b.lua" give
            // "packs20/a/Scripts/b.lua".
            rt.run_nested(L, folder + relative);
            return 0;
        });
        def("u_playSound", 1, [&g](lua_State* L) {
            g.play_sound(wrapfun::concat_text(L, 1));
            return 0;
        });
        def("u_isKeyPressed", 1, [&rt](lua_State* L) {
            std::optional<std::string> name;
            // Only a real number is looked up; a string such as "5" is treated like an unknown
            // code, which logs an error and answers false.
            if (lua_type(L, 1) == LUA_TNUMBER) name = key_name(lua_tonumber(L, 1));
            if (!name) {
                const std::string code = lua_type(L, 1) == LUA_TNUMBER ? log::format_number(lua_tonumber(L, 1))
                                                                        : sandbox::escape_control(value_text(L, 1));
                rt.error(L, "Could not find key with sfml keycode '" + code + "'!");
                lua_pushboolean(L, 0);
                return 1;
            }
            lua_pushboolean(L, qv::input::get(*name));
            return 1;
        });
        def("u_isFastSpinning", 0, [&g](lua_State* L) {
            // Reads the running spin in the status, not the level's setting, which
            // increment_difficulty copies into it.
            lua_pushboolean(L, g.status.fast_spin > 0);
            return 1;
        });
        def("u_forceIncrement", 0, [&g](lua_State*) {
            g.increment_difficulty();
            return 0;
        });
        def("u_kill", 0, [&g](lua_State*) {
            // Queued, so walls and waits appended earlier come first. The forced death ignores
            // invincibility and tutorial mode.
            g.main_timeline.append_do([&g] { g.death(true); });
            return 0;
        });
        def("u_eventKill", 0, [&g](lua_State*) {
            g.event_timeline.append_do([&g] { g.death(true); });
            return 0;
        });
        def("u_getDifficultyMult", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.difficulty_mult);
            return 1;
        });
        def("u_getSpeedMultDM", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.get_speed_mult_dm());
            return 1;
        });
        def("u_getDelayMultDM", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.get_delay_mult_dm());
            return 1;
        });
        // m_
        def("m_messageAdd", 2, [&g](lua_State* L) {
            std::string text = message_text(L, 1);
            const double duration = number(L, 2);
            // The text and duration are fixed now, but first_play and the setting are read when
            // the event is reached. The event only hands the message to the message timeline, so
            // later events do not wait for the message to end.
            g.event_timeline.append_do([&g, text, duration] {
                if (g.first_play && g.settings.messages) add_message(g, text, duration);
            });
            return 0;
        });
        def("m_messageAddImportant", 2, [&g](lua_State* L) {
            std::string text = message_text(L, 1);
            const double duration = number(L, 2);
            // Unlike m_messageAdd this does not test first_play, so the message appears on
            // repeated attempts too.
            g.event_timeline.append_do([&g, text, duration] {
                if (g.settings.messages) add_message(g, text, duration);
            });
            return 0;
        });
        // t_, e_
        def("t_wait", 1, [&g](lua_State* L) {
            g.main_timeline.append_wait(number(L, 1));
            return 0;
        });
        def("t_waitS", 1, [&g](lua_State* L) {
            // Timeline waits count frames at 60 to the second: 1.5 s becomes 90.
            g.main_timeline.append_wait(number(L, 1) * 60);
            return 0;
        });
        def("t_waitUntilS", 1, [&g](lua_State* L) {
            append_poll(g, g.main_timeline, number(L, 1));
            return 0;
        });
        def("e_eventStopTime", 1, [&g](lua_State* L) {
            const double d = number(L, 1);
            // Assigned, not added: a stop of 30 reached while 50 are left shortens the stop to 30.
            g.event_timeline.append_do([&g, d] { g.status.time_stop = d; });
            return 0;
        });
        def("e_eventStopTimeS", 1, [&g](lua_State* L) {
            const double d = number(L, 1) * 60;
            g.event_timeline.append_do([&g, d] { g.status.time_stop = d; });
            return 0;
        });
        def("e_eventWait", 1, [&g](lua_State* L) {
            g.event_timeline.append_wait(number(L, 1));
            return 0;
        });
        def("e_eventWaitS", 1, [&g](lua_State* L) {
            g.event_timeline.append_wait(number(L, 1) * 60);
            return 0;
        });
        def("e_eventWaitUntilS", 1, [&g](lua_State* L) {
            append_poll(g, g.event_timeline, number(L, 1));
            return 0;
        });
        // l_
        using LS = level_status::level_status;
        setter("l_setSpeedMult", &LS::speed_mult);
        setter("l_setSpeedInc", &LS::speed_inc);
        setter("l_setRotationSpeed", &LS::rotation_speed);
        setter("l_setRotationSpeedMax", &LS::rotation_speed_max);
        setter("l_setRotationSpeedInc", &LS::rotation_speed_inc);
        setter("l_setDelayMult", &LS::delay_mult);
        setter("l_setDelayInc", &LS::delay_inc);
        setter("l_setFastSpin", &LS::fast_spin);
        setter("l_setIncTime", &LS::inc_time);
        setter("l_setPulseMin", &LS::pulse_min);
        setter("l_setPulseMax", &LS::pulse_max);
        setter("l_setPulseSpeed", &LS::pulse_speed);
        setter("l_setPulseSpeedR", &LS::pulse_speed_r);
        setter("l_setPulseDelayMax", &LS::pulse_delay_max);
        setter("l_setBeatPulseMax", &LS::beat_pulse_max);
        setter("l_setBeatPulseDelayMax", &LS::beat_pulse_delay_max);
        setter("l_setWallSkewLeft", &LS::wall_skew_left);
        setter("l_setWallSkewRight", &LS::wall_skew_right);
        setter("l_setWallAngleLeft", &LS::wall_angle_left);
        setter("l_setWallAngleRight", &LS::wall_angle_right);
        setter("l_setRadiusMin", &LS::radius_min);
        rounded_setter("l_setSides", &LS::sides);
        rounded_setter("l_setSidesMin", &LS::sides_min);
        rounded_setter("l_setSidesMax", &LS::sides_max);
        flag_setter("l_setSwapEnabled", &LS::swap_enabled);
        flag_setter("l_setTutorialMode", &LS::tutorial_mode);
        flag_setter("l_setIncEnabled", &LS::inc_enabled);
        flag_setter("l_enableRndSideChanges", &LS::rnd_side_changes_enabled);
        def("l_addTracked", 2, [&g](lua_State* L) {
            // A repeated first argument replaces the earlier text, as the map holds one entry for
            // each.
            g.level_status.tracked_variables[value_text(L, 1)] = value_text(L, 2);
            return 0;
        });
        // The getters return the current value, including changes by the game: after a difficulty
        // step the rotation speed comes back with its sign flipped.
        getter("l_getRotationSpeed", &LS::rotation_speed);
        getter("l_getSides", &LS::sides);
        getter("l_getSpeedMult", &LS::speed_mult);
        getter("l_getDelayMult", &LS::delay_mult);
        // s_
        def("s_setPulseInc", 1, [&g](lua_State* L) {
            g.style.pulse_increment = number(L, 1);
            return 0;
        });
        def("s_setHueInc", 1, [&g](lua_State* L) {
            g.style.hue_increment = number(L, 1);
            return 0;
        });
        def("s_getHueInc", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.style.hue_increment);
            return 1;
        });
        // w_
        def("w_wall", 2, [&g](lua_State* L) {
            const double side = number_or_zero(L, 1), thickness = number_or_zero(L, 2);
            // Side and thickness are fixed at the call, the speed when the entry runs. A wall
            // queued at difficulty 1 but reached at 2 starts with about 1.57 times speed_mult.
            g.main_timeline.append_do([&g, side, thickness] {
                g.walls.create(g.level_status, 0, side, thickness, speed_data::speed_data(g.get_speed_mult_dm()));
            });
            return 0;
        });
        def("w_wallAdj", 3, [&g](lua_State* L) {
            const double side = number_or_zero(L, 1), thickness = number_or_zero(L, 2), adj = number(L, 3);
            g.main_timeline.append_do([&g, side, thickness, adj] {
                g.walls.create(g.level_status, 0, side, thickness,
                               speed_data::speed_data(adj * g.get_speed_mult_dm()));
            });
            return 0;
        });
        def("w_wallAcc", 6, [&g](lua_State* L) {
            const double side = number_or_zero(L, 1), thickness = number_or_zero(L, 2), adj = number(L, 3);
            const double acc = number_or_zero(L, 4), min = number(L, 5), max = number(L, 6);
            g.main_timeline.append_do([&g, side, thickness, adj, acc, min, max] {
                const double smdm = g.get_speed_mult_dm();
                // Speed and both limits are scaled, the acceleration is not. With a multiplier of
                // 2, adj 1, acc 0.1, min 0.5 and max 3 become speed 2, acc 0.1 and limits 1 and 6.
                g.walls.create(g.level_status, 0, side, thickness,
                               speed_data::speed_data(adj * smdm, acc, min * smdm, max * smdm, false));
            });
            return 0;
        });
        def("w_wallHModSpeedData", 8, [&g](lua_State* L) {
            const double hmod = number_or_zero(L, 1), side = number_or_zero(L, 2), thickness = number_or_zero(L, 3);
            const double adj = number(L, 4), acc = number_or_zero(L, 5), min = number_or_zero(L, 6);
            const double max = number_or_zero(L, 7);
            const bool ping_pong = flag(L, 8);
            g.main_timeline.append_do([&g, hmod, side, thickness, adj, acc, min, max, ping_pong] {
                // Here only the speed is scaled by the multiplier; min and max go in as the script
                // gave them, unlike in w_wallAcc.
                g.walls.create(g.level_status, hmod, side, thickness,
                               speed_data::speed_data(adj * g.get_speed_mult_dm(), acc, min, max, ping_pong));
            });
            return 0;
        });
        def("w_wallHModCurveData", 8, [&g](lua_State* L) {
            const double hmod = number_or_zero(L, 1), side = number_or_zero(L, 2), thickness = number_or_zero(L, 3);
            const double adj = number_or_zero(L, 4), acc = number_or_zero(L, 5), min = number_or_zero(L, 6);
            const double max = number_or_zero(L, 7);
            const bool ping_pong = flag(L, 8);
            g.main_timeline.append_do([&g, hmod, side, thickness, adj, acc, min, max, ping_pong] {
                // The wall moves at the plain multiplier, and adj, acc and the limits describe the
                // second record, the curve, without any scaling.
                g.walls.create(g.level_status, hmod, side, thickness, speed_data::speed_data(g.get_speed_mult_dm()),
                               speed_data::speed_data(adj, acc, min, max, ping_pong));
            });
            return 0;
        });
    }
};

// Fills a new table with the base functions, then os, io, load, dofile and the interface
// functions, and registers it last. The stack is left as it was found.
void build_env(lua_State* L, game& g, Runtime& rt) {
    lua_newtable(L);
    const int env = lua_gettop(L);
    sandbox::install_base(L, env);

    lua_newtable(L);
    lua_pushcfunction(L, sandbox::os_time);
    lua_setfield(L, -2, "time");
    wrapfun::set_unwrapped(L, lua_gettop(L), "clock", [&g](lua_State* L) {
        // The clock counts the ticks' time since the start, so a script measuring time follows the
        // game and not the process.
        lua_pushnumber(L, g.real_time);
        return 1;
    });
    lua_pushcfunction(L, os_execute);
    lua_setfield(L, -2, "execute");
    wrapfun::set_unwrapped(L, lua_gettop(L), "remove", [](lua_State* L) { return legacy::script_env::os_remove(L); });
    lua_setfield(L, env, "os");

    legacy::script_env::push_io(L);
    lua_setfield(L, env, "io");

    legacy::script_env::set_env_closure(L, env, "load", sandbox::load);
    // The closure carries the environment as its first upvalue, which dofile reads to run files in
    // the same table.
    legacy::script_env::set_env_closure(L, env, "dofile", dofile);
    // _G points back at this table, so a script writing _G.x sets its own global x.
    lua_pushvalue(L, env);
    lua_setfield(L, env, "_G");

    Installer(L, env, g, rt).install();

    legacy::script_env::keep_env(L, env, env_key(&rt));
    lua_settop(L, env - 1);
}

}  // namespace

Runtime::Runtime() : key_(legacy::script_env::new_registry_key()) {}

std::optional<std::string> key_name(double code) { return legacy::script_env::key_name(code); }

void Runtime::push_env(lua_State* L) const { push_registry(L, env_key(this)); }

void Runtime::init_env(game20::game::game& g) {
    lua_State* L = state::state();
    auto err = state::protect(L, [&](lua_State* L) { build_env(L, g, *this); });
    if (err) {
        error("Could not build the level's environment: " + *err);
        return;
    }
    log_line("initialized environment");
}

void Runtime::load_and_run(lua_State* L, const std::string& given) {
    // The cache is keyed by the resolved path, while the messages show the path as it was given.
    const std::string path = legacy::utils::get_real_path(given);
    push_registry(L, cache_key(this));
    // Without a cache table the script is not run; the failure is logged and the caller continues.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        error(L, "Failed to load '" + sandbox::escape_control(given) + "'");
        return;
    }
    const int cache = lua_gettop(L);
    lua_pushlstring(L, path.data(), path.size());
    lua_rawget(L, cache);
    // A cached chunk skips the file entirely, so an edit on disk is not seen while its entry
    // remains.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        std::optional<std::string> text;
        std::string why;
        if (!path.empty() && platform::fs::exists(path)) {
            try {
                text = platform::fs::read_limited(path);
            } catch (const platform::fs::Error& e) {
                why = std::string(": ") + e.what();  // too large, or not a regular file
            }
        }
        if (!text) {
            lua_settop(L, cache - 1);
            error(L, "Failed to load '" + sandbox::escape_control(given) + "'" + sandbox::escape_control(why));
            return;
        }
        push_env(L);
        auto message = sandbox::compile(L, *text, "@" + path, -1);
        // Takes the environment out from under the chunk, so the chunk alone stays above the
        // cache.
        lua_remove(L, -2);
        if (message) {
            lua_settop(L, cache - 1);
            error(L, "Failed to load '" + sandbox::escape_control(given) + "': " + sandbox::escape_control(*message));
            return;
        }
        // Key and a copy of the chunk are used up by the store; the original stays on top to be
        // run.
        lua_pushlstring(L, path.data(), path.size());
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
    }
    // Set on every run, because a cached chunk may have been compiled with an environment that has
    // since been replaced.
    push_env(L);
    lua_setfenv(L, -2);
    // An error ends this script only. What it had already queued or set stays in the game.
    if (lua_pcall(L, 0, 0, 0) != 0) log_line(sandbox::escape_control(error_text(L, -1)));
    lua_settop(L, cache - 1);
}

void Runtime::run_lua_file(const std::string& path) {
    lua_State* L = state::state();
    auto err = state::protect(L, [&](lua_State* L) { load_and_run(L, path); });
    if (err) log_line(sandbox::escape_control(*err));
}

// Works on the caller's own state, already inside a running script. Load and run failures are
// logged there, so the outer script continues with its next statement.
void Runtime::run_nested(lua_State* L, const std::string& path) { load_and_run(L, path); }

// Returns true only when the function ran to its end. A missing function gives false silently, a
// failing one gives false with a log line.
bool Runtime::run_fn_if_exists(std::string_view name, std::optional<double> arg) {
    lua_State* L = state::state();
    bool called = false;
    std::optional<std::string> failure;
    auto err = state::protect(L, [&](lua_State* L) {
        push_env(L);
        if (!lua_istable(L, -1)) return;
        lua_pushlstring(L, name.data(), name.size());
        // A raw lookup, so a metatable on the environment cannot supply the function.
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) return;
        lua_pushcfunction(L, traceback_handler);
        lua_insert(L, -2);
        // The handler must lie below the function: environment, handler, function give a top of 3
        // and index 2. It is taken before the argument is pushed, which would shift the top.
        const int handler = lua_gettop(L) - 1;
        if (arg) lua_pushnumber(L, *arg);
        if (lua_pcall(L, arg ? 1 : 0, 0, handler) != 0) failure = error_text(L, -1);
        else called = true;
    });
    if (err) failure = err;
    if (failure) log_line("Error: " + *failure);
    return called;
}

void Runtime::error(lua_State* L, const std::string& message) {
    luaL_traceback(L, L, message.c_str(), 1);
    // Copied before the pop, after which Lua may free the string.
    std::string text = error_text(L, -1);
    lua_pop(L, 1);
    log_line("Error: " + text);
}

void Runtime::error(const std::string& message) {
    lua_State* L = state::state();
    std::string text = message;
    // Building the traceback can itself raise an error; then text still holds the plain message
    // and that is logged.
    state::protect(L, [&](lua_State* L) {
        luaL_traceback(L, L, message.c_str(), 1);
        text = error_text(L, -1);
    });
    log_line("Error: " + text);
}

}  // namespace qv::compat::game20::lua_runtime
