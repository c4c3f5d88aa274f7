// Runtime adjustments of the script interpreter. Each thread's script state needs: extra
// arguments of xpcall passed to the function, parameter information (`nparams`, `isvararg`)
// from debug.getinfo (read by compat/wrapfun), coroutines that suspend inside pcall/xpcall, and a bit library that
// scripts load as "bit". Our interpreter (LuaJIT) has all of them itself, so `apply` only
// verifies them and switches the JIT compiler off (count hooks fire, results do not depend on
// traces).
#pragma once

extern "C" {
#include <lua.h>
}

#include <stdexcept>
#include <string>
#include <vector>

namespace qv::platform_adjust {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Feature {
    std::string name;
    bool present;
    std::string detail;  // what went wrong when absent
};

// Probes each behaviour in the state (which must have the standard libraries open).
std::vector<Feature> check(lua_State* L);

// Switches the JIT off and makes sure every behaviour is present; throws Error naming the
// missing ones. Call once per state, before anything else runs in it.
void apply(lua_State* L);

// A new state with the standard libraries, adjusted. Throws Error when it cannot be made.
lua_State* new_state();

}  // namespace qv::platform_adjust
