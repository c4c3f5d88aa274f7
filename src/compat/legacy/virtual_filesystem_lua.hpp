// The virtual file store as level scripts see it: the `io` table and file handle userdata,
// bound to the calling thread's store.
#pragma once

#include "compat/legacy/virtual_filesystem.hpp"

struct lua_State;

namespace qv::compat::legacy::virtual_filesystem_lua {

// Pushes a new `io` table: open, lines, type, write, the file operations taking a file as first
// argument, and a refusal (a script error) for every other member.
void push_io(lua_State* L);

// Pushes the handle of a file; one file always gives the same userdata while that lives.
void push_file(lua_State* L, const virtual_filesystem::FilePtr& file);

// The file of the handle at `index`, or nullptr when the value is no file handle.
virtual_filesystem::FilePtr to_file(lua_State* L, int index);

}  // namespace qv::compat::legacy::virtual_filesystem_lua
