// What the 1.92 and 2.0 script sandboxes are built from, on the thread's script state: copies of
// the standard libraries that belong to one sandbox, the strings' methods reset to that copy,
// text-only compiling, pack-relative script paths checked segment by segment, and log text with
// its control characters escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace qv::compat::legacy::sandbox {

// Stores in the table at `env` fresh copies of the standard libraries "string", "table" and
// "coroutine", and makes the strings' methods the copy of "string" (whatever a script did to
// them before is gone). The strings' metatable is not handed out.
void copy_libraries(lua_State* L, int env);
// The base functions both legacy sandboxes hold (with the state's budget-aware xpcall, the
// escaping print), the library copies and the math proxy.
void install_base(lua_State* L, int env);

// Stores in the table at `env` a `math` of its own: `randomseed` through the input gate and
// every other name read from the standard math library (assignments stay in the proxy; its
// metatable is not handed out).
void install_math(lua_State* L, int env);

// Compiles `code` as source text (precompiled chunks are refused) and gives it the table at
// `env` as its globals; pushes the function and gives nothing, or pushes nothing and gives the
// compiler's message.
std::optional<std::string> compile(lua_State* L, std::string_view code, const std::string& chunk_name, int env);

// `load` for a sandbox: the interpreter's, source text only; a function it yields gets the
// table in upvalue 1 as its environment. A lua_CFunction to push as a closure over the sandbox.
int load(lua_State* L);

// True when `path` (relative to a pack folder) stays inside it: no ".." segment, not absolute,
// no NUL.
bool is_inside_pack(std::string_view path);

// `text` with control characters (and DEL) written as \n, \t, \r or \xNN.
std::string escape_control(std::string_view text);

// The sandboxes' `os.time` (the host clock, with the interpreter's date table argument),
// `print` (to standard output, control characters of the text escaped) and `io.write` (only on
// a virtual file handle given first). lua_CFunctions.
int os_time(lua_State* L);
int print(lua_State* L);
int io_write(lua_State* L);

}  // namespace qv::compat::legacy::sandbox
