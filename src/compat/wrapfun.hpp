// The legacy calling convention of the level-script interfaces of every game version: a function
// with n declared parameters counts only its last n arguments, and raises "too few arguments"
// when it gets fewer. Also the one way host (C++) functions are bound into a script sandbox.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <functional>
#include <string>

namespace qv::compat::wrapfun {

// A host function of a script interface. It reads its arguments from stack indices 1..n, pushes
// its results and returns their count. A C++ exception it throws becomes a script error whose
// message is what(); script errors raised inside it pass through unchanged.
using Host = std::function<int(lua_State*)>;

// Pushes `fn` with the convention for `nparams` declared parameters. Called with k arguments (an
// explicit nil counts), it raises "too few arguments" when k < nparams; otherwise `fn` sees exactly
// the last nparams arguments, moved down in place. With nparams 0 it sees no arguments at all.
void push(lua_State* L, int nparams, Host fn);
// Pushes `fn` outside the convention: it sees every argument, as the language passes them.
void push_unwrapped(lua_State* L, Host fn);
// Stores such a function as field `name` of the table at `table_index`.
void set(lua_State* L, int table_index, const char* name, int nparams, Host fn);
void set_unwrapped(lua_State* L, int table_index, const char* name, Host fn);

struct ParamInfo {
    int nparams = 0;
    bool isvararg = false;
};
// Declared parameters of the function at `index` (C functions: 0 and vararg).
ParamInfo param_info(lua_State* L, int index);

// `wrap` for a script function at `index`: pushes the function itself when it declares no
// parameters, otherwise a wrapper written in script code, so a coroutine may suspend through it.
void wrap(lua_State* L, int index);

// Makes the state ready for `param_info` and `wrap` (the runtime calls it once per state, before
// its sandboxes hide the debug library).
void prepare_state(lua_State* L);

// Runs `f` (returning the result count) with C++ exceptions turned into script errors. For
// lua_CFunctions written by hand; `push` and `set` already do this.
int guarded(lua_State* L, const Host& f);

// The value at `index` as the `..` operator sees it: a text, or a number written as the
// interpreter writes it; anything else raises the interpreter's concatenation error.
std::string concat_text(lua_State* L, int index);
// A number argument, or 0 for anything that is not a number (numeric texts included).
double number_or_zero(lua_State* L, int index);

}  // namespace qv::compat::wrapfun
