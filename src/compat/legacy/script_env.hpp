// What the 1.92 and 2.0 script runtimes build their sandboxes and read their arguments with,
// on the thread's script state: the registry slots a runtime keeps its sandbox and its file
// cache in, the number and text arguments of host functions, the message handler of callbacks,
// the sandboxes' `io` table, `os.remove` and the file read of `dofile`, and the names of the
// legacy key codes.
#pragma once

#include <optional>
#include <string>

#include "compat/wrapfun.hpp"

struct lua_State;

namespace qv::compat::legacy::script_env {

// A new pair of registry keys, `key` and `cache_key(key)`: addresses no object of the program
// has (odd, below any mapping), from one sequence for the runtimes of both games, so no runtime
// finds what an ended one, or one of the other game, left in the registry.
const void* new_registry_key();
inline const void* cache_key(const void* key) { return static_cast<const char*>(key) + 2; }

// Pushes the registry's value under `key` (nil when there is none).
void push_registry(lua_State* L, const void* key);
// Pops the value on top into the registry under `key`.
void set_registry(lua_State* L, const void* key);
// Stores the table at `env` as the sandbox under `key` and an empty file cache beside it.
void keep_env(lua_State* L, int env, const void* key);
// Sets the sandbox's `name` to `f` as a closure over the sandbox (its upvalue 1).
void set_env_closure(lua_State* L, int env, const char* name, int (*f)(lua_State*));

// A number parameter: a number, or a text that reads as one (the interpreter's rules); else
// the interpreter's type error.
double number(lua_State* L, int i);
// A value as text: texts and numbers as the interpreter writes them, booleans as words, any
// other value as its type's name.
std::string value_text(lua_State* L, int i);

// The message handler of callbacks: the message (control characters escaped; `nil_message`,
// when given, for an error without a value) with the traceback where it was raised.
int traceback(lua_State* L, const char* nil_message);

// Pushes the sandboxes' `io`: the virtual file store's, without `flush`, `seek` and `setvbuf`,
// and with a `write` only on a virtual file handle.
void push_io(lua_State* L);
// `os.remove` on the virtual file store. A lua_CFunction.
int os_remove(lua_State* L);
// The text of a file of the virtual file store, nothing when there is none; a file the store
// cannot read raises its message as a script error.
std::optional<std::string> read_virtual_file(lua_State* L, const std::string& path);

// The name of a legacy key code 0..100 (nothing for any other value).
std::optional<std::string> key_name(double code);

// What a game's installer of host functions builds on: the sandbox at `env`, the game record
// the functions are bound to, and the runtime.
template <class Game, class Runtime>
class Installer {
public:
    Installer(lua_State* L, int env, Game& g, Runtime& runtime) : L_(L), env_(env), g_(g), rt_(runtime) {}

    // Sets the sandbox's `name` to `f`, called with `nparams` arguments checked as wrapfun does.
    template <class F>
    void def(const char* name, int nparams, F f) {
        wrapfun::set(L_, env_, name, nparams, [f](lua_State* L) { return f(L); });
    }

protected:
    lua_State* L_;
    int env_;
    Game& g_;
    Runtime& rt_;
};

}  // namespace qv::compat::legacy::script_env
