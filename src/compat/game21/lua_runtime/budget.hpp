// The limits of script code: the state's allocator with its memory cap and the instruction
// count hook. A call from the game into script code starts with the whole instruction budget;
// nested calls share their outermost call's budget.
#pragma once

extern "C" {
#include <lua.h>
}

#include <cstddef>

#include "compat/game21/lua_runtime/interpreter.hpp"

namespace qv::compat::game21::lua_runtime::budget {

inline constexpr const char* exceeded_message = "Script exceeded its instruction budget";

// The state's allocator; `ud` is its Box.
void* limited_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);
// Starts counting instructions on a new state.
void install_hook(Box& b, int interval);
// The hook every state runs (the budget, and the limits of 1.92 entries).
lua_Hook count_hook_function();
// Trips a 1.92 entry and raises its message.
[[noreturn]] void trip_entry(lua_State* L, LimitedEntry& e);
// A script function: true once the running call has run out of its budget.
int exhausted(lua_State* L);

// One script call from the game, for its lifetime: the outermost one refills the budget and
// times the call when timing is on.
class Entry {
public:
    explicit Entry(lua_State* L);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    Box& b_;
    Runtime& r_;
};

// lua_pcall as a script call from the game.
int pcall(lua_State* L, int nargs, int nresults, int handler);

}  // namespace qv::compat::game21::lua_runtime::budget
