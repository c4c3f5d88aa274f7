// The 2.1 level-script runtime: one interpreter state per thread, the sandbox environment that
// each attempt builds afresh, script files with a per-attempt chunk cache, callbacks, and the
// error reporter. Every call from C++ into script code is protected: no script error and no C++
// exception crosses the boundary. A script that runs too long or allocates too much is ended as
// a script error. Its parts: lua_runtime/interpreter (the state and the thread's runtime
// record, values), budget (instruction and memory limits), sandbox (the globals and the
// environment) and calls (protected, reported calls into script code).
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::compat::game21::lua_runtime {

namespace shaders {
class ScriptShader;
}

// What the runtime needs of the pack whose level runs. The game gives it (the pack loaders fill
// it in); a missing pack refuses every file and shader.
class RunningPack {
public:
    virtual ~RunningPack() = default;
    virtual std::string id() const = 0;
    // Its folder in the virtual file system, ending in "/".
    virtual std::string folder() const = 0;
    // The native folder that holds its "pack.json"; `io.open` is confined to it.
    virtual std::string real_folder() const = 0;
    // A loaded dependency pack by dependency id, or null.
    virtual const RunningPack* dependency(const std::string& dependency_id) const { return nullptr; }
    // The compiled shader of a file in its "Shaders" folder (name with ".frag"), or null.
    virtual std::shared_ptr<shaders::ScriptShader> shader(const std::string& file_name) const { return nullptr; }
};

// Limits of one call from the game into script code (callbacks, files, timeline steps; nested
// calls share their outermost call's budget) and of the whole state's memory.
struct Limits {
    std::int64_t instruction_budget = 500'000'000;
    int hook_interval = 10'000;
    std::size_t memory_cap = std::size_t{512} << 20;
};

// The interface families, installed by `init_env` in this order. Each reads `push_env` and stores
// its functions there; an empty one is skipped.
struct Installers {
    std::function<void()> level, style, audio, timelines, utility, walls, custom_timelines, custom_walls, shaders;
};

// ---- runtimes ----

// One script runtime: an interpreter state with its environment, chunk cache, limits and error
// reporting. A game holds the one it plays with; host functions reach theirs through their
// interpreter state. The functions below without a runtime or a state work on the calling
// thread's own (created on first use).
struct Runtime;
std::shared_ptr<Runtime> thread_runtime();
// A runtime of its own, sharing nothing with the thread's (two games on one thread).
std::shared_ptr<Runtime> make_runtime();

// ---- the thread's state ----

// The interpreter state of a runtime, or of the thread's (created on first use, JIT off).
lua_State* state();
lua_State* state(Runtime& runtime);
// Ends the thread's runtime (tests; a thread's end does it too). A game that holds it keeps it
// until the game ends; the next use on the thread makes a fresh one.
void shutdown();
void set_limits(const Limits& limits);
// Sums the time of every script call the game makes (the outermost ones, host functions they
// call included) from now on, or stops; either way the sum starts again at 0 (benchmarks).
void set_call_timing(bool on);
double call_seconds();
const Limits& limits();
// True when a script call of the current environment was ended by the instruction budget or
// the memory cap (a verification that sees it must fail). `init_env` clears it.
bool script_aborted();

// The pack whose level runs; scripts' `io.open` and pack paths use it.
void set_running_pack(std::shared_ptr<const RunningPack> pack);
void set_running_pack(Runtime& runtime, std::shared_ptr<const RunningPack> pack);
const RunningPack* running_pack();
const RunningPack* running_pack(lua_State* L);

// The error sound: called with "error.ogg" at every report (the game binds the sound service).
void set_error_sound(std::function<void(const std::string& sound)> play);
void set_error_sound(Runtime& runtime, std::function<void(const std::string& sound)> play);
// Sees every line the thread's runtimes and their families log, with the logging module's name
// (tests, the server's verification).
using LogListener = std::function<void(std::string_view module, std::string_view text)>;
void set_log_listener(LogListener listener);
// Logs one line through `module`'s logger and the listener.
void log_line(std::string_view module, const std::string& text);
inline constexpr const char* logger_name = "compat.game21.lua_runtime";

// ---- entries with a call limit (the 1.92 game) ----

// One protected run of 1.92 script code with its own limits. While at least one is pushed the
// state also counts calls, and counted instructions go to the innermost entry instead of the
// shared budget. Once an entry trips, every further call and instruction in it fails with
// `message` until it is popped, so no pcall outlives the limit.
struct LimitedEntry {
    std::int64_t call_limit = 1'000'000;
    std::int64_t instruction_limit = 100'000'000;
    std::int64_t calls = 0;
    std::int64_t instructions = 0;
    bool tripped = false;
    const char* message = "too many function calls without returning to the game";
    std::function<void()> on_trip;  // called once, when the entry trips
};
void push_limited_entry(lua_State* L, LimitedEntry& entry);
void pop_limited_entry(lua_State* L);
// The innermost entry, or null.
LimitedEntry* limited_entry(lua_State* L);
// Inside a host function: trips the innermost entry and raises its message.
[[noreturn]] void trip_limited_entry(lua_State* L);
// For a caller that sets up a call from the game itself, at the top of the state: lua_pcall as
// one script call (the budget's bookkeeping around it), and `name` pushed as a string made once
// per state, so that pushing it allocates nothing (false, with nothing pushed, when it could not
// be made).
int pcall(lua_State* L, int nargs, int nresults, int handler);
bool push_name(lua_State* L, std::string_view name);

// ---- the environment ----

// Pushes the current environment (an empty table before the first `init_env`). Like every
// function here that takes a lua_State, call it inside a host function or `protect`.
void push_env(lua_State* L);
// Builds a new environment with the sandbox's globals and the families.
void init_env(const Installers& families = {});
void init_env(Runtime& runtime, const Installers& families);

// ---- running script code ----

// Loads (or takes from the cache) and runs a file of the virtual file system in the current
// environment. `L` is the calling coroutine when a host function calls it.
void run_lua_file(const std::string& path);
void run_lua_file(lua_State* L, const std::string& path);
void run_lua_file(Runtime& runtime, const std::string& path);

// Calls the environment's global `name` under the error reporter when it is not nil; its first
// result, or nothing (nil) when it is absent or failed.
platform::Value run_fn_if_exists(std::string_view name, std::initializer_list<platform::Value> args = {});
platform::Value run_fn_if_exists(Runtime& runtime, std::string_view name,
                                 std::initializer_list<platform::Value> args = {});
// Declared parameters of the environment's function `name`, when it holds a script function.
std::optional<int> declared_params(std::string_view name);
std::optional<int> declared_params(Runtime& runtime, std::string_view name);
// The environment's global `name` (nil when absent).
platform::Value global(Runtime& runtime, const std::string& name);

// The error reporter: plays the error sound and logs "Error: " + message with a traceback of
// `L` (the running coroutine inside host functions).
void error(const std::string& message);
void error(lua_State* L, const std::string& message);
void error(Runtime& runtime, const std::string& message);

// Compiles script text (never bytecode) with the current environment as its globals; pushes the
// function and returns true, or pushes nothing and returns false (for `t_eval` and the like).
bool compile(lua_State* L, std::string_view code, const std::string& chunk_name);

// Runs C++ code that uses the state inside a protected call; a script error or exception inside
// becomes the returned message. Nested inside a running script call it shares that call's budget.
std::optional<std::string> protect(lua_State* L, const std::function<void(lua_State*)>& body);

// ---- script paths of the running pack ----

// The dependency id: disambiguator, "_", author, "_", name, with blanks turned into "_".
std::string dependency_id(const std::string& disambiguator, const std::string& name, const std::string& author);
// `u_execScript`: runs the running pack's "Scripts/" + path.
void exec_script(lua_State* L, const std::string& path);
// `u_execDependencyScript`: runs a dependency pack's script with `u_execScript` resolving in that
// pack for the duration of the run.
void exec_dependency_script(lua_State* L, const std::string& disambiguator, const std::string& name,
                            const std::string& author, const std::string& script);

// ---- values ----

// A script value kept by the host (a function, a table, ...), as a Value handle. It belongs to
// the thread whose state made it.
class ScriptRef : public platform::Handle {
public:
    ScriptRef(lua_State* L, int index);
    ~ScriptRef() override;
    ScriptRef(const ScriptRef&) = delete;
    ScriptRef& operator=(const ScriptRef&) = delete;
    std::string_view type_name() const override { return "script value"; }
    // Pushes the value (nil when its state has ended).
    void push(lua_State* L) const;
    // The main state of the runtime that made it.
    lua_State* state() const { return main_; }

private:
    std::shared_ptr<void> owner_;
    lua_State* main_;
    int ref_;
};

// Pushes a Value: plain data as script values, tables copied, script values as themselves.
void push_value(lua_State* L, const platform::Value& v);
// The value at `index`: nil, flags, numbers and texts as plain data, everything else by reference.
platform::Value to_value(lua_State* L, int index);

// Calls a script value under the error reporter of the runtime that made it, as a callback; its
// first result or nil.
platform::Value call_reported(const platform::Value& fn, std::initializer_list<platform::Value> args = {});

}  // namespace qv::compat::game21::lua_runtime
