// What keeps level scripts of every game version from ending the process through C code.
//
// The interpreter we build (tools/build-luajit.sh, tools/luajit-patches/) bounds how often C
// enters script code again while it runs: a host function calling back into script code, a file
// that runs a file, library functions that call script functions, metamethods called from C,
// coroutines resuming coroutines. Past `max_nesting` such entries, or below the C stack limit
// `attach` sets, the entry fails with "stack overflow" as a script error (a protected call
// returns it). The count is the same on every machine; the stack limit holds whatever the
// frames of a build cost. The interpreter also counts the work of pattern matching and of
// compiling against the instruction count hook, as if that many instructions had run, so a
// runtime's instruction budget ends them like any loop.
#pragma once

extern "C" {
#include <lua.h>
}

#include <cstddef>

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

// Sets the stack limit of `L` for the calling thread's stack. Script code of `L` must then run
// on this thread; calling it again at every outermost call keeps that true (it is cheap).
void attach(lua_State* L);

// The calling thread's stack: its lowest address and size (0 when it cannot be told).
struct StackBounds {
    char* low = nullptr;
    std::size_t size = 0;
};
StackBounds thread_stack();

}  // namespace qv::compat::lua_guard
