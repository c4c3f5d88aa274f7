// The records behind the script runtime: the interpreter state with its limits and counters
// (reached from any coroutine through the state's allocator data) and the thread's runtime
// around it. Only the runtime's own modules (budget, sandbox, calls) include this.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compat/game21/lua_runtime.hpp"

namespace qv::compat::game21::lua_runtime {

// The interpreter state with its limits.
struct Box {
    lua_State* L = nullptr;
    struct Runtime* owner = nullptr;  // cleared when the runtime ends before its values
    std::size_t used = 0;
    std::size_t cap = 0;
    int depth = 0;             // running script calls (nested ones included)
    std::int64_t remaining = 0;
    int interval = 0;
    bool exhausted = false;
    bool aborted = false;
    bool refused = false;      // an allocation was refused during the current outermost call
    int handler_ref = LUA_NOREF;   // the traceback handler of reported calls
    int step_ref = LUA_NOREF;      // runs a host step on values already on the stack
    std::vector<std::pair<std::string, int>> names;  // interned callback names
    std::vector<LimitedEntry*> limited;  // running 1.92 entries, innermost last
    // The call hook stayed installed after the last 1.92 entry ended, for the next one (setting
    // and clearing it rewrites the interpreter's dispatch); the next other call removes it first.
    bool call_hook_left = false;
    ~Box() {
        if (L) lua_close(L);
    }
};

struct Runtime {
    Runtime() = default;
    ~Runtime() {
        if (box) box->owner = nullptr;
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::shared_ptr<Box> box;
    Limits limits;
    bool timing = false;
    double call_seconds = 0;
    std::chrono::steady_clock::time_point call_start;
    int env_ref = LUA_NOREF;
    std::unordered_map<std::string, int> cache;
    std::shared_ptr<const RunningPack> pack;
    std::function<void(const std::string&)> error_sound;
    LogListener listener;
};

namespace interpreter {

// The calling thread's own runtime.
Runtime& of_thread();
// The interpreter state of a runtime, made on first use.
lua_State* ensure_state(Runtime& r);
Box& box_of(lua_State* L);
// The runtime of a state (of any of its coroutines).
inline Runtime& runtime_of(lua_State* L) { return *box_of(L).owner; }
// The text of an error value (strings and numbers as they are).
std::string error_text(lua_State* L, int index);

}  // namespace interpreter

}  // namespace qv::compat::game21::lua_runtime
