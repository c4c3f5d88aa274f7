// The 1.92 level-script runtime on the thread's script state: the sandbox each start builds
// anew (the standard functions the 1.92 game offered, `math` through the shared generator, `io`
// over the virtual file store, `loadstring` and `dofile` for source text only, `os` with the
// emulated clock, and the 34 functions of the 1.92 interface), script files compiled once per
// start, callbacks, and the error reporter.
//
// Every run of script code the game starts (a callback, a script file, a function an event
// calls) is an entry with its own limits: at most 1,000,000 calls and an instruction budget. An
// entry started inside another counts from 0; when it returns the outer one goes on with its
// own counts. An entry past its limit ends with "too many function calls without returning to
// the game" and no pcall inside it outlives that. Busy waits: `os.clock` polled more than 1,000
// times in an entry advances the game's clock by one emulated tick per poll and makes the game
// skip that many ticks; `isKeyPressed` polled more than 1,000 times gives the input gate a new
// tick per poll (a recording records it, a replay applies its next tick) and restarts the
// entry's counts, except in preview mode; a wait that can never end (no window and no replay
// input, the replay's input run out, a quit request) ends the entry as the limit does.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.hpp"

struct lua_State;

namespace qv::compat::game192::game {
struct game;
}

namespace qv::compat::game192::lua_runtime {

using platform::Value;

inline constexpr const char* logger_name = "compat.game192.lua_runtime";
inline constexpr double block_threshold = 1000;
inline constexpr const char* limit_message = "too many function calls without returning to the game";

// The key name of a legacy key code (nothing for 54 and codes outside 0..100).
std::optional<std::string> key_name(double code);

class Runtime {
public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Empties the file cache and makes a new sandbox bound to `g` current; logs "initialized
    // environment". The previous sandbox stays current until then.
    void init_env(game::game& g);
    // Runs a pack file in the current sandbox as one entry (compiled once per start). A file
    // that cannot be read or compiled logs "Error: Failed to load '<path>'"; an error while it
    // runs is logged as its message alone. The busy-wait counts go on from where they were.
    void run_lua_file(game::game& g, const std::string& path);
    // The pack's "Scripts/" + script, when the path stays inside the pack.
    void exec_script(game::game& g, const std::string& script);
    // Calls the sandbox's global `name` when it holds a value, as one entry, after resetting the
    // busy-wait counts; an error is logged "Error: " + message with a traceback.
    void run_fn_if_exists(game::game& g, std::string_view name, std::optional<double> arg = std::nullopt);
    // Calls the sandbox's global `name` with `args` as one entry (the events' value and message
    // functions); its first result, nil when it failed (logged as a callback's error).
    Value call_global(game::game& g, std::string_view name, std::initializer_list<Value> args);
    // Logs "Error: " + message ("Error: error() was called" for none).
    void error(const std::optional<std::string>& message);

    // Pushes the current sandbox (nil before the first init_env).
    void push_env(lua_State* L) const;
    // Whether the environment holds `name` (raw reads only: runs no script code).
    bool has_function(lua_State* L, std::string_view name) const;

    // Raised when an entry met its limit or busy-waited on a key; the game takes it at the end
    // of each tick.
    bool reset_timings = false;
    double clock_count = 0;
    double key_count = 0;

    // Where its sandbox and file cache live in the state's registry.
    const void* registry_key() const { return key_; }

    // Inside a host function: runs a pack file as a nested entry.
    void run_nested(lua_State* L, game::game& g, const std::string& path);

private:
    void load_and_run(lua_State* L, game::game& g, const std::string& path);
    std::optional<bool> run_plain(lua_State* L, game::game& g, std::string_view name, std::optional<double> arg);
    template <class Body>
    void entry(lua_State* L, game::game& g, Body&& body);

    const void* key_;
};

}  // namespace qv::compat::game192::lua_runtime
