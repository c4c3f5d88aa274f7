// What keeps level scripts of every game version from ending the process through C code: a
// limit on how deep the C stack may be when script code is entered again from C (a host
// function that calls back into script code, a file that runs a file, library functions that
// call script functions, metamethods called from C, coroutines resuming coroutines), and a bound
// on the nesting of the host's own script calls that is the same on every machine.
//
// The interpreter we build (tools/build-luajit.sh) checks the stack limit wherever C enters it
// again and fails there with "stack overflow". It also counts the work of pattern matching and
// of compiling against the instruction count hook, as if that many instructions had run, so a
// runtime's instruction budget ends them like any loop.
#pragma once

extern "C" {
#include <lua.h>
}

#include <cstddef>

namespace qv::compat::lua_guard {

// The message of a call refused for the depth of the C stack or of the host's nesting.
inline constexpr const char* stack_overflow = "stack overflow";

// Nested script calls of the host (each protected call from C++ into script code while another
// one runs). Deep enough for any level, and shallow enough that the C frames of that many calls
// fit in the room the stack limit leaves in every build.
inline constexpr int max_host_depth = 200;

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
