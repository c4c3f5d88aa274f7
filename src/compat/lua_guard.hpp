// What keeps level scripts of every game version from ending the process through C code.
//
// The interpreter we build (tools/build-luajit.sh, tools/luajit-patches/) bounds how often C
// enters script code again while it runs: a host function calling back into script code, a file
// that runs a file, library functions that call script functions, metamethods called from C,
// coroutines resuming coroutines. Past `max_nesting` such entries, or below the C stack limit
// `attach` sets, the entry fails with "stack overflow" as a script error (a protected call
// returns it). The count is the same on every machine; the stack limit holds whatever the
// frames of a build cost. The interpreter also counts the work of pattern matching, compiling,
// sorting, moving table elements and making long strings against the instruction count hook, as
// if that many instructions had run, so a runtime's instruction budget ends them like any loop.
// Work that goes beyond the hook's countdown waits for the hook, which adds `take_work`.
#pragma once

extern "C" {
#include <lua.h>
}

#include <cstddef>
#include <cstdint>

namespace qv::compat::lua_guard {

// The message of an entry refused for the depth of the C stack.
inline constexpr const char* stack_overflow = "stack overflow";

// Entries from C into script code that may be nested: the interpreter's own bound (LJ_MAX_CNEST in
// tools/luajit-patches/), kept equal here. Deep enough for any level; the C frames of that many
// fit in the room the stack limit leaves.
inline constexpr int max_nesting = 200;

// Room kept below the stack limit for the C and C++ code that runs between two checks (host
// functions, the parser, the error unwinder), for a thread stack of `stack_size` bytes.
std::size_t reserve_for(std::size_t stack_size);

// Call at the start of every outermost call from C++ into script code: sets the stack limit of
// `L` for the calling thread's stack (script code of `L` runs on that thread until the next
// outermost call), and drops the counted work done outside script code. It is cheap.
void attach(lua_State* L);

// The counted work beyond the count hook's countdown since the last call, in instructions; the
// count hook adds it to what it charges.
std::int64_t take_work(lua_State* L);

// The calling thread's stack: its lowest address and size (0 when it cannot be told).
struct StackBounds {
    char* low = nullptr;
    std::size_t size = 0;
};
StackBounds thread_stack();

}  // namespace qv::compat::lua_guard
