/*
 * Builds the global table that level scripts see and runs their files and callbacks inside it.
 * `init_env` stores that table in the Lua registry under the runtime's key, and loading, callbacks
 * and global calls fetch it from there. Script functions either change the game record directly or
 * queue closures on its timelines. Script runs go through a limited entry, which can end a runaway
 * script, and script errors end in the log instead of reaching the caller. Counters restarted at
 * each callback reveal scripts that busy-wait on the clock or a key.
 */
#include "compat/game192/lua_runtime.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <ctime>
#include <vector>

#include "compat/game192/game.hpp"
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
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/window.hpp"

namespace qv::compat::game192::lua_runtime {

namespace {

namespace state = game21::lua_runtime;
namespace vfs = legacy::virtual_filesystem;
namespace sandbox = legacy::sandbox;
using game21::lua_runtime::interpreter::error_text;
using legacy::script_env::number;
using legacy::script_env::push_registry;
using legacy::script_env::value_text;

void log_line(const std::string& text) { state::log_line(logger_name, text); }

const void* env_key(const Runtime* r) { return r->registry_key(); }
const void* cache_key(const Runtime* r) { return legacy::script_env::cache_key(r->registry_key()); }

// Callbacks' errors without a value read "error() was called".
int traceback_handler(lua_State* L) { return legacy::script_env::traceback(L, "error() was called"); }

// Pushes the traceback handler, made once per state: a C function pushed anew is an allocation,
// and every callback of every tick pushes it.
char handler_key;
void push_traceback_handler(lua_State* L) {
    // The registry key is the address of `handler_key`, which no other code can share by accident.
    // Whether found or made, one handler is left on the stack for the caller.
    push_registry(L, &handler_key);
    if (lua_isfunction(L, -1)) return;
    lua_pop(L, 1);
    lua_pushcfunction(L, traceback_handler);
    lua_pushlightuserdata(L, &handler_key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// ---- arguments ----

std::string text_arg(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) return error_text(L, i);
    // This raises a Lua error and does not return; the line after it only satisfies the compiler.
    luaL_typerror(L, i, "string");
    return {};
}

// ---- the sandbox's own standard functions ----

int os_date(lua_State* L) {
    // A leading "!" selects UTC and "*t" a table of fields; any other format goes to `strftime`.
    const char* format = luaL_optstring(L, 1, "%c");
    std::time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : static_cast<std::time_t>(luaL_checknumber(L, 2));
    std::tm tm{};
    if (*format == '!') {
        gmtime_r(&t, &tm);
        ++format;
    } else {
        localtime_r(&t, &tm);
    }
    if (std::string_view(format).substr(0, 2) == "*t") {
        lua_createtable(L, 0, 9);
        auto field = [L](const char* k, int v) {
            lua_pushinteger(L, v);
            lua_setfield(L, -2, k);
        };
        field("sec", tm.tm_sec);
        field("min", tm.tm_min);
        field("hour", tm.tm_hour);
        field("day", tm.tm_mday);
        // `tm` counts months from 0 and years from 1900, so January 2020 arrives as 0 and 120 and
        // leaves as 1 and 2020. Weekdays are shifted too, so Sunday is 1.
        field("month", tm.tm_mon + 1);
        field("year", tm.tm_year + 1900);
        field("wday", tm.tm_wday + 1);
        field("yday", tm.tm_yday + 1);
        // A negative value means that daylight saving is unknown, and the field is then left out.
        if (tm.tm_isdst >= 0) {
            lua_pushboolean(L, tm.tm_isdst);
            lua_setfield(L, -2, "isdst");
        }
        return 1;
    }
    char buffer[512];
    // `strftime` returns 0 when the result does not fit the buffer, and the script then gets an
    // empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    lua_pushlstring(L, buffer, n);
    return 1;
}

// Nothing is run: the command is escaped, logged, and the script receives no value.
int os_execute(lua_State* L) {
    log_line("Level attempted to execute potentially malicious command: '" +
             sandbox::escape_control(lua_isnoneornil(L, 1) ? std::string() : value_text(L, 1)) + "'");
    return 0;
}

// loadstring (text, name): source text only, the sandbox as the chunk's globals; nil alone
// when it does not compile.
int loadstring(lua_State* L) {
    std::size_t len = 0;
    const char* code = luaL_checklstring(L, 1, &len);
    // Without a name the chunk is called after its own first 60 bytes at most.
    const std::string name = luaL_optstring(L, 2, std::string(code, std::min<std::size_t>(len, 60)).c_str());
    lua_settop(L, 0);
    // The environment travels as the closure's upvalue. Placed at index 1 of the emptied stack, it
    // is where `compile` is told to find the chunk's globals.
    lua_pushvalue(L, lua_upvalueindex(1));
    if (sandbox::compile(L, std::string_view(code, len), name, 1)) {
        lua_pushnil(L);
        return 1;
    }
    return 1;
}

int dofile(lua_State* L) {
    std::size_t len = 0;
    const char* p = luaL_checklstring(L, 1, &len);
    const std::string path(p, len);
    const std::optional<std::string> text = legacy::script_env::read_virtual_file(L, path);
    if (!text) return luaL_error(L, "file doesn't exist");
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    if (sandbox::compile(L, *text, "=" + path, 1))
        return luaL_error(L, "Failed executing virtual file '%s'", sandbox::escape_control(path).c_str());
    // The call is unprotected, so an error in the file passes on to the script that called
    // `dofile`.
    lua_call(L, 0, LUA_MULTRET);
    // Index 1 still holds the environment and is not a result: a file returning two values leaves
    // three entries, and two are returned.
    return lua_gettop(L) - 1;
}

// A quit among the window's pending events (they stay queued, in order, for the main loop).
bool pump_finds_quit() {
    platform::events::pump();
    // The queue is emptied before anything is put back; pushing inside the polling loop would hand
    // out the same events without end.
    std::vector<platform::events::Event> pending;
    while (auto e = platform::events::poll()) pending.push_back(std::move(*e));
    bool quit = false;
    for (auto& e : pending) {
        if (e.name == "quit") quit = true;
        platform::events::push(std::move(e));
    }
    return quit;
}

// A failing window query counts as having no window, so a run without one gets an answer instead
// of an exception.
bool has_window() {
    try {
        return platform::window::is_open();
    } catch (const std::exception&) {
        return false;
    }
}

// getLevelValueString and getStyleValueString: numbers with up to 14 significant digits, a "0"
// appended when that has a point.
std::string value_string(const Value& v) {
    if (v.is_nil()) return "";
    if (v.is_number()) {
        std::string s = log::format_number(v.as_number());
        // For example 1.5 reads as "1.50", while 3 stays "3".
        if (s.find('.') != std::string::npos) s += "0";
        return s;
    }
    if (v.is_string()) return v.as_string();
    if (v.is_bool()) return v.as_bool() ? "true" : "false";
    return "";
}

// ---- the 34 interface functions ----

using game::game;

// Queues three steps: beep and show, wait, remove. Messages added together therefore appear one
// after another. The text is copied into the closure because it is shown after the script's call
// has returned. A headless game queues nothing.
void add_message(game& g, const std::string& text, double duration) {
    if (g.headless) return;
    g.message_timeline.append_do([&g, text] {
        sound::play_game("beep.ogg");
        g.message_text = text;
    });
    g.message_timeline.append_wait(duration);
    g.message_timeline.append_do([&g] { g.message_text.reset(); });
}

// Each function is registered with `def`, which takes its name, a number of arguments and a
// closure. The closures refer to the game and the runtime by reference, so both must live as long
// as scripts can call them.
class Installer : public legacy::script_env::Installer<game, Runtime> {
public:
    using legacy::script_env::Installer<game, Runtime>::Installer;

    // The level and style value families over `get(name) -> Value` and `set(name, Value)`.
    template <class Get, class Set>
    void values(const std::string& family, Get get, Set set) {
        // Rounds halves to even, so 2.5 gives 2. A missing value, or one that is no number, gives
        // 0.
        def(("get" + family + "ValueInt").c_str(), 1, [get](lua_State* L) {
            const auto n = level::coerce(get(value_text(L, 1)));
            lua_pushnumber(L, n ? numeric::round_to_even(*n) : 0);
            return 1;
        });
        // Unlike the Int form, this tells the two failures apart: a missing value gives 0, one
        // that is no number gives nil.
        def(("get" + family + "ValueFloat").c_str(), 1, [get](lua_State* L) {
            const Value v = get(value_text(L, 1));
            if (v.is_nil()) lua_pushnumber(L, 0);
            else if (auto n = level::coerce(v)) lua_pushnumber(L, *n);
            else lua_pushnil(L);
            return 1;
        });
        def(("get" + family + "ValueString").c_str(), 1, [get](lua_State* L) {
            const std::string s = value_string(get(value_text(L, 1)));
            lua_pushlstring(L, s.data(), s.size());
            return 1;
        });
        // Only a missing value is turned into false. Anything else is returned as stored, so a
        // script may get a number or a text here.
        def(("get" + family + "ValueBool").c_str(), 1, [get](lua_State* L) {
            const Value v = get(value_text(L, 1));
            if (v.is_nil()) lua_pushboolean(L, 0);
            else state::push_value(L, v);
            return 1;
        });
        def(("set" + family + "ValueInt").c_str(), 2, [set](lua_State* L) {
            set(value_text(L, 1), Value(numeric::round_to_even(number(L, 2))));
            return 0;
        });
        // These three store the value just as the script gave it; the kind in the name does not
        // convert it.
        for (const char* kind : {"Float", "String", "Bool"}) {
            def(("set" + family + "Value" + kind).c_str(), 2, [set](lua_State* L) {
                set(value_text(L, 1), state::to_value(L, 2));
                return 0;
            });
        }
    }

    void install() {
        game& g = g_;
        Runtime& rt = rt_;
        // Reads go through `get_value`, which knows no defaults: a `pulse_min` set nowhere gives
        // the script 0, although the game itself reads 75.
        values(
            "Level", [&g](const std::string& k) { return g.level.get_value(k); },
            [&g](const std::string& k, Value v) { g.level.set_value(k, std::move(v)); });
        values(
            "Style",
            [&g](const std::string& k) {
                Value v = g.style.get_value(k);
                return v;
            },
            [&g](const std::string& k, Value v) { g.style.set_value(k, std::move(v)); });
        def("log", 1, [](lua_State* L) {
            log_line("Lua: " + sandbox::escape_control(wrapfun::concat_text(L, 1)));
            return 0;
        });
        def("wall", 2, [&g](lua_State* L) {
            // The arguments are read now and copied, but the wall appears only when the main
            // timeline gets there, after the waits queued before it. `wallAdj` and `wallAcc` work
            // the same way.
            const double side = number(L, 1), thickness = number(L, 2);
            g.main_timeline.append_do([&g, side, thickness] { g.walls.wall(side, thickness); });
            return 0;
        });
        def("wallAdj", 3, [&g](lua_State* L) {
            const double side = number(L, 1), thickness = number(L, 2), speed = number(L, 3);
            g.main_timeline.append_do([&g, side, thickness, speed] { g.walls.wall_adj(side, thickness, speed); });
            return 0;
        });
        def("wallAcc", 6, [&g](lua_State* L) {
            const double side = number(L, 1), thickness = number(L, 2), speed = number(L, 3);
            const double accel = number(L, 4), min = number(L, 5), max = number(L, 6);
            g.main_timeline.append_do([&g, side, thickness, speed, accel, min, max] {
                g.walls.wall_acc(side, thickness, speed, accel, min, max);
            });
            return 0;
        });
        def("wait", 1, [&g](lua_State* L) {
            g.main_timeline.append_wait(number(L, 1));
            return 0;
        });
        def("getSides", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.level.number("sides"));
            return 1;
        });
        def("getSpeedMult", 0, [&g](lua_State* L) {
            // With a multiplier of 2 and a difficulty of 2 this is 2 * 2^0.65, about 3.14. The
            // delay below grows far more slowly: 2^0.1 is about 1.07.
            lua_pushnumber(L, g.level.number("speed_multiplier") * std::pow(g.difficulty_mult, 0.65));
            return 1;
        });
        def("getDelayMult", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.level.number("delay_multiplier") * std::pow(g.difficulty_mult, 0.1));
            return 1;
        });
        def("getDifficultyMult", 0, [&g](lua_State* L) {
            lua_pushnumber(L, g.difficulty_mult);
            return 1;
        });
        def("execScript", 1, [&g, &rt](lua_State* L) {
            const std::string relative = "Scripts/" + wrapfun::concat_text(L, 1);
            const std::string folder = g.pack ? g.pack->path() : std::string();
            // The name comes from the script, so it is checked relative to the pack before being
            // joined to the folder. A refused path is logged and the script continues.
            if (!sandbox::is_inside_pack(relative)) {
                log_line("Error: Failed to load '" + sandbox::escape_control(folder + relative) + "'");
                return 0;
            }
            // Runs at once, inside the calling script, so globals set by the file are there when
            // the call returns.
            rt.run_nested(L, g, folder + relative);
            return 0;
        });
        def("execEvent", 1, [&g](lua_State* L) {
            if (g.pack) g.events.exec(g.pack->events(Value(value_text(L, 1))));
            return 0;
        });
        def("enqueueEvent", 1, [&g](lua_State* L) {
            if (g.pack) g.events.queue(g.pack->events(Value(value_text(L, 1))));
            return 0;
        });
        def("playSound", 1, [&g](lua_State* L) {
            g.play_sound(wrapfun::concat_text(L, 1));
            return 0;
        });
        def("forceIncrement", 0, [&g](lua_State*) {
            // Rotation and fast spin change during this call, but the side change goes to the
            // front of the main timeline, ahead of anything the script has already queued.
            g.increment_difficulty();
            return 0;
        });
        def("messageAdd", 2, [&g](lua_State* L) {
            const std::string text = text_arg(L, 1);
            const double duration = number(L, 2);
            // Checked after the arguments are read, so a wrong type is an error even when messages
            // are off. The important variant below leaves out the first-play condition.
            if (g.settings.messages && g.first_play) add_message(g, text, duration);
            return 0;
        });
        def("messageImportantAdd", 2, [&g](lua_State* L) {
            const std::string text = text_arg(L, 1);
            const double duration = number(L, 2);
            if (g.settings.messages) add_message(g, text, duration);
            return 0;
        });
        def("isKeyPressed", 1, [&g, &rt](lua_State* L) {
            std::optional<std::string> name;
            // A text that reads as a number is accepted as a code. Anything without a key name
            // answers false and does not count towards the busy-wait threshold.
            if (lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1)) name = key_name(lua_tonumber(L, 1));
            if (!name) {
                lua_pushboolean(L, 0);
                return 1;
            }
            rt.key_count += 1;
            // Up to the threshold the answer comes from the input state as it stands; more queries
            // than that in one callback are taken as a loop waiting for the key.
            if (rt.key_count <= block_threshold) {
                lua_pushboolean(L, qv::input::get(*name));
                return 1;
            }
            // A busy wait on the key.
            if (!g.preview_mode) {
                // Restarting the call and instruction counts lets a real game wait for the player
                // as long as needed. A preview keeps counting, so there the limit ends the loop.
                if (auto* e = state::limited_entry(L)) e->calls = e->instructions = 0;
            }
            const bool window = has_window();
            const bool replaying = qv::input::is_replaying();
            // The wait has to end when no press can come any more: with neither window nor replay,
            // after a quit event, or once a replay has run out without the key being down.
            if (!window && !replaying) state::trip_limited_entry(L);
            if (window && pump_finds_quit()) state::trip_limited_entry(L);
            // Input is refreshed inside the loop because the script does not return to the tick
            // while it waits, and the answer could otherwise never change.
            qv::input::update();
            const bool pressed = qv::input::get(*name);
            if (!pressed && replaying && qv::input::is_done_replaying()) state::trip_limited_entry(L);
            lua_pushboolean(L, pressed);
            return 1;
        });
        def("isFastSpinning", 0, [&g](lua_State* L) {
            lua_pushboolean(L, g.status.fast_spin > 0);
            return 1;
        });
    }
};

void build_env(lua_State* L, game& g, Runtime& rt) {
    lua_newtable(L);
    // An absolute index, since later pushes would shift a relative one.
    const int env = lua_gettop(L);
    sandbox::install_base(L, env);

    lua_newtable(L);
    const int os = lua_gettop(L);
    lua_pushcfunction(L, sandbox::os_time);
    lua_setfield(L, os, "time");
    lua_pushcfunction(L, os_date);
    lua_setfield(L, os, "date");
    // The clock gives the game's own time, which stands still during a tick. A script looping
    // until it reaches some value would never finish, so past the threshold each call moves the
    // time on and adds one coming tick to skip in exchange.
    wrapfun::set_unwrapped(L, os, "clock", [&g, &rt](lua_State* L) {
        rt.clock_count += 1;
        if (rt.clock_count > block_threshold) {
            g.real_time += g.current_frametime / 60;
            g.blocked_updates += 1;
        }
        lua_pushnumber(L, g.real_time);
        return 1;
    });
    lua_pushcfunction(L, os_execute);
    lua_setfield(L, os, "execute");
    wrapfun::set_unwrapped(L, os, "remove", [](lua_State* L) { return legacy::script_env::os_remove(L); });
    lua_setfield(L, env, "os");

    legacy::script_env::push_io(L);
    lua_setfield(L, env, "io");

    legacy::script_env::set_env_closure(L, env, "loadstring", loadstring);
    legacy::script_env::set_env_closure(L, env, "dofile", dofile);
    // `_G` is the sandbox table itself, so globals set through it stay inside the environment.
    lua_pushvalue(L, env);
    lua_setfield(L, env, "_G");

    Installer(L, env, g, rt).install();

    // Kept under the runtime's key, which is where `push_env` looks for it.
    legacy::script_env::keep_env(L, env, env_key(&rt));
    push_traceback_handler(L);  // made here, under protection, for the callbacks' plain path
    lua_settop(L, env - 1);
}

}  // namespace

Runtime::Runtime() : key_(legacy::script_env::new_registry_key()) {}

// The 1.92 game had no key of code 54.
std::optional<std::string> key_name(double code) {
    if (code == 54) return std::nullopt;
    return legacy::script_env::key_name(code);
}

void Runtime::push_env(lua_State* L) const { push_registry(L, env_key(this)); }

void Runtime::init_env(game& g) {
    lua_State* L = state::state();
    // An error raised while the table is being built comes back as text and is logged, not passed
    // on.
    auto err = state::protect(L, [&](lua_State* L) { build_env(L, g, *this); });
    if (err) {
        error("Could not build the level's environment: " + *err);
        return;
    }
    log_line("initialized environment");
}

template <class Body>
void Runtime::entry(lua_State* L, game& g, Body&& body) {
    state::LimitedEntry e;
    e.message = limit_message;
    // A tripped limit also asks for the timings to be reset.
    e.on_trip = [this] { reset_timings = true; };
    state::push_limited_entry(L, e);
    // Errors in the body are caught here, so a failing script still reaches the pop and its limits
    // do not stay in force for the next entry.
    auto err = state::protect(L, [&](lua_State* L) { body(L); });
    state::pop_limited_entry(L);
    // In preview the handler stops the game once the tick has ended.
    if (e.tripped && g.preview_mode) g.stop_requested = true;
    if (err) log_line("Error: " + sandbox::escape_control(*err));
}

// Compiled files are kept in a table by the path as given, so running a script again neither reads
// nor compiles it. Every way out restores the stack to its height at the start.
void Runtime::load_and_run(lua_State* L, game& g, const std::string& given) {
    push_registry(L, cache_key(this));
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        log_line("Error: Failed to load '" + sandbox::escape_control(given) + "'");
        return;
    }
    const int cache = lua_gettop(L);
    lua_pushlstring(L, given.data(), given.size());
    lua_rawget(L, cache);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        const std::string path = legacy::utils::get_real_path(given);
        // An empty real path means the name could not be resolved and is handled like a file that
        // cannot be read.
        std::optional<std::string> text = path.empty() ? std::nullopt : platform::fs::try_read(path);
        if (!text) {
            lua_settop(L, cache - 1);
            log_line("Error: Failed to load '" + sandbox::escape_control(given) + "'");
            return;
        }
        push_env(L);
        auto message = sandbox::compile(L, *text, "@" + path, -1);
        // Removes the environment pushed for the compiler, leaving the compiled chunk on top.
        lua_remove(L, -2);
        if (message) {
            lua_settop(L, cache - 1);
            log_line("Error: Failed to load '" + sandbox::escape_control(given) + "': " +
                     sandbox::escape_control(*message));
            return;
        }
        // Only a chunk that compiled is stored, so a file that failed is read again at the next
        // attempt.
        lua_pushlstring(L, given.data(), given.size());
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
    }
    push_env(L);
    // Set on every run, as a cached chunk may date from before the environment was last rebuilt
    // and would still point at the old table.
    lua_setfenv(L, -2);
    // The script's own errors are caught and logged here, so they do not reach the protection in
    // `entry`.
    if (lua_pcall(L, 0, 0, 0) != 0) {
        log_line(sandbox::escape_control(lua_isnil(L, -1) ? std::string("error() was called") : error_text(L, -1)));
    }
    lua_settop(L, cache - 1);
}

void Runtime::run_lua_file(game& g, const std::string& path) {
    entry(state::state(), g, [&](lua_State* L) { load_and_run(L, g, path); });
}

void Runtime::run_nested(lua_State* L, game& g, const std::string& path) {
    // Uses the calling script's `lua_State` rather than the main one and gets a limited entry of
    // its own.
    entry(L, g, [&](lua_State* L) { load_and_run(L, g, path); });
}

void Runtime::exec_script(game& g, const std::string& script) {
    const std::string relative = "Scripts/" + script;
    const std::string folder = g.pack ? g.pack->path() : std::string();
    // The same check as in `execScript`, for scripts started by the game instead of by a script.
    if (!sandbox::is_inside_pack(relative)) {
        log_line("Error: Failed to load '" + sandbox::escape_control(folder + relative) + "'");
        return;
    }
    run_lua_file(g, folder + relative);
}

bool Runtime::has_function(lua_State* L, std::string_view name) const {
    push_env(L);
    bool found = false;
    if (lua_istable(L, -1)) {
        lua_pushlstring(L, name.data(), name.size());
        // A raw read runs no metamethod, so script code cannot be started by the lookup. Any value
        // but nil counts as found; one that cannot be called fails later, in the protected call.
        lua_rawget(L, -2);
        found = !lua_isnil(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

// A callback's entry without the closure and the wrappers of `protect`, which every tick would
// pay for: when the handler and the name's string are at hand and the stack has room, nothing
// before the protected call can raise. Nothing when the general path must run instead; false
// when the environment holds no such function.
std::optional<bool> Runtime::run_plain(lua_State* L, game& g, std::string_view name, std::optional<double> arg) {
    constexpr int own_slots = 4;  // handler, environment, name or function, argument
    const int top = lua_gettop(L);
    // Lua guarantees LUA_MINSTACK slots, usually 20, without a stack check that might raise. With
    // 20, this path is taken while at most 16 are in use.
    if (top + own_slots > LUA_MINSTACK) return std::nullopt;
    push_registry(L, &handler_key);
    // The handler may not exist yet, and making it allocates, so that is left to the general path.
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    push_env(L);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return false;
    }
    // When the name's string is not at hand, it would have to be created, which can raise outside
    // protection.
    if (!state::push_name(L, name)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    lua_rawget(L, -2);
    // With the environment removed, the handler sits at `top + 1` and the function right above it,
    // which is the layout the call below relies on.
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        return false;
    }
    if (arg) lua_pushnumber(L, *arg);
    state::LimitedEntry e;
    e.message = limit_message;
    e.on_trip = [this] { reset_timings = true; };
    state::push_limited_entry(L, e);
    if (state::pcall(L, arg ? 1 : 0, 0, top + 1) != 0) {
        // The handler's report is text; anything else is made text under protection.
        std::string text;
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            text.assign(s, len);
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
            const lua_Number n = lua_tonumber(L, -1);
            // Turning a number into text creates a string in the state and may raise, hence the
            // protection; an error there becomes the text instead.
            auto err = state::protect(L, [&](lua_State* L) {
                lua_pushnumber(L, n);
                text = error_text(L, -1);
            });
            if (err) text = *err;
        } else {
            text = error_text(L, -1);  // names the type: makes nothing in the state
        }
        lua_settop(L, top);
        log_line("Error: " + text);
    }
    lua_settop(L, top);
    state::pop_limited_entry(L);
    if (e.tripped && g.preview_mode) g.stop_requested = true;
    return true;
}

void Runtime::run_fn_if_exists(game& g, std::string_view name, std::optional<double> arg) {
    // The busy-wait counters cover one callback: without the reset, ordinary queries would add up
    // over many ticks and pass the threshold.
    clock_count = 0;
    key_count = 0;
    lua_State* L = state::state();
    if (auto ran = run_plain(L, g, name, arg)) {
        // A callback that waited on a key has held up the tick, so the timings are reset as they
        // are after a tripped limit.
        if (*ran && key_count > block_threshold) reset_timings = true;
        return;
    }
    // Most levels leave some callbacks out (a 1.92 level often has no `onUpdate`): an entry that
    // would run nothing is skipped, since setting up its limits costs more than a tick's walls.
    if (!has_function(L, name)) return;
    // The general path does the same lookup again under protection, where making the handler or
    // the name's string may raise.
    entry(L, g, [&](lua_State* L) {
        push_traceback_handler(L);
        const int handler = lua_gettop(L);
        push_env(L);
        if (!lua_istable(L, -1)) return;
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) return;
        if (arg) lua_pushnumber(L, *arg);
        if (lua_pcall(L, arg ? 1 : 0, 0, handler) != 0) log_line("Error: " + error_text(L, -1));
    });
    if (key_count > block_threshold) reset_timings = true;
}

// Calls a global with the given arguments in order and returns one plain value. Calling a name
// that is not defined is an error like any other: it is logged and the result stays empty.
Value Runtime::call_global(game& g, std::string_view name, std::initializer_list<Value> args) {
    lua_State* L = state::state();
    Value result;
    entry(L, g, [&](lua_State* L) {
        push_traceback_handler(L);
        const int handler = lua_gettop(L);
        push_env(L);
        if (!lua_istable(L, -1)) return;
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        lua_remove(L, -2);
        for (const Value& a : args) state::push_value(L, a);
        // Exactly one result is asked for: Lua supplies nil when the function returns none and
        // drops extra ones.
        if (lua_pcall(L, static_cast<int>(args.size()), 1, handler) != 0) {
            log_line("Error: " + error_text(L, -1));
            return;
        }
        result = state::to_value(L, -1);
        // Only booleans, numbers and text are passed on; a table or function becomes an empty
        // value, so callers need not handle them.
        if (!result.is_nil() && !result.is_bool() && !result.is_number() && !result.is_string()) result = Value();
    });
    return result;
}

void Runtime::error(const std::optional<std::string>& message) {
    // An empty optional stands for an error raised without a value, and gets the same wording as
    // in the callbacks' traceback.
    log_line("Error: " + (message ? sandbox::escape_control(*message) : std::string("error() was called")));
}

}  // namespace qv::compat::game192::lua_runtime
