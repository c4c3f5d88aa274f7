// Calls from the game into script code: every one protected (no script error and no C++
// exception crosses the boundary), reported with a traceback when it fails, and counted
// against the budget. The runtime's public calls (`protect`, `run_fn_if_exists`, ...) live here.
#pragma once

extern "C" {
#include <lua.h>
}

#include <string>

namespace qv::compat::game21::lua_runtime::calls {

// Message handler of reported calls: the message with the traceback where it was raised.
int traceback_handler(lua_State* L);
// Runs the host step whose address is the last argument, with the values below it at 1..n.
int host_step(lua_State* L);
// Plays the error sound and logs "Error: " + text.
void report(lua_State* L, const std::string& text);

}  // namespace qv::compat::game21::lua_runtime::calls
