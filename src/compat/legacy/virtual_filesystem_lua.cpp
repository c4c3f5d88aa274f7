/*
 * Gives level scripts Lua handles for files of the virtual store and an `io` table that works on
 * them. A handle is a userdata holding a FilePtr, so the file object lives at least until the
 * handle is collected. Script arguments are checked with Lua's own raising functions before
 * `protect` is entered; inside it, exceptions of the store become script errors. `push_file` finds
 * an existing handle through a weak table in the registry, so two handles of one file compare
 * equal.
 */
#include "compat/legacy/virtual_filesystem_lua.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "log.hpp"

namespace qv::compat::legacy::virtual_filesystem_lua {

namespace vfs = virtual_filesystem;
using vfs::FilePtr;
using vfs::VirtualFile;

namespace {

constexpr const char* metatable_name = "qv.virtual_file";
// Its address is the registry key of the weak table from a file to its userdata.
const char handle_cache_key = 0;

// Runs `body` and turns a C++ exception into a Lua error once the exception is gone, so no C++
// exception crosses a Lua frame.
template <class Body>
int protect(lua_State* L, Body body) {
    {
        // Must go out of scope before lua_error, which does not return and may skip C++
        // destructors.
        std::string message;
        try {
            return body();
        } catch (const std::exception& e) {
            message = e.what();
        }
        lua_pushlstring(L, message.data(), message.size());
    }
    return lua_error(L);
}

// Any userdata can arrive here, so the pointer counts as a FilePtr only when its metatable is the
// very table registered under `metatable_name`. The stack is left as it was, whichever way this
// returns.
FilePtr* handle_at(lua_State* L, int index) {
    void* p = lua_touserdata(L, index);
    if (!p || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, metatable_name);
    const bool ours = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return ours ? static_cast<FilePtr*>(p) : nullptr;
}

VirtualFile& check_file(lua_State* L, int index) {
    FilePtr* h = handle_at(L, index);
    // luaL_typerror does not return, so `h` is non-null below.
    if (!h) luaL_typerror(L, index, "FILE*");
    return **h;
}

void push_optional(lua_State* L, const std::optional<std::string>& s) {
    if (s) lua_pushlstring(L, s->data(), s->size());
    else lua_pushnil(L);
}

// --- file methods (the file is argument 1) ---

int file_read(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    const int nargs = lua_gettop(L) - 1;
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    // Check every format before reading, so an argument error leaves the position alone.
    for (int n = 2; n <= nargs + 1; ++n) {
        // Numbers are passed over first because lua_tostring would turn them into strings in
        // place, and the reading loop would no longer see a count.
        if (lua_type(L, n) == LUA_TNUMBER) continue;
        const char* p = lua_tostring(L, n);
        if (!p) luaL_argerror(L, n, "invalid option");
        if (*p == '*') ++p;
        // Only the first letter after an optional star counts: "*line" and "l" both read a line.
        // An empty string ends up here as invalid.
        if (*p != 'n' && *p != 'l' && *p != 'L' && *p != 'a') luaL_argerror(L, n, "invalid format");
    }
    return protect(L, [&] {
        int pushed = 0;
        if (nargs == 0) {
            push_optional(L, f.read_line());
            return 1;
        }
        // With "12\nab" in the file, read("*n", "*l", 5) gives 12, then "" for the rest of the
        // first line, then "ab".
        for (int n = 2; n <= nargs + 1; ++n) {
            bool success = true;
            if (lua_type(L, n) == LUA_TNUMBER) {
                // As the legacy runtime converted counts: a negative one reads everything.
                const auto count = static_cast<std::size_t>(lua_tointeger(L, n));
                auto s = f.read_chars(count);
                success = s.has_value();
                push_optional(L, s);
            } else {
                const char* p = lua_tostring(L, n);
                if (*p == '*') ++p;
                if (*p == 'n') {
                    auto d = f.read_number();
                    success = d.has_value();
                    if (d) lua_pushnumber(L, *d);
                    else lua_pushnil(L);
                } else if (*p == 'a') {
                    // At the end of the file this is an empty string, not nil, so `success` stays
                    // true and later formats are still read.
                    std::string all = f.read_all();
                    lua_pushlstring(L, all.data(), all.size());
                } else {
                    auto line = f.read_line();
                    success = line.has_value();
                    if (line && *p == 'L') *line += '\n';
                    push_optional(L, line);
                }
            }
            // Counted before the break so that the nil of a failed read is returned too: if the
            // second of three formats fails, the script gets two values.
            ++pushed;
            if (!success) break;  // the failed read gave nil; later formats are not read
        }
        return pushed;
    });
}

// Writes arguments `first` to the top to `f`, or to standard output when `f` is null. Callers have
// already checked that each is a string or number, so luaL_checklstring cannot raise while `text`
// is alive. Values go out one by one: if the store's limit stops the third, the first two stay
// written.
void write_values(lua_State* L, int first, VirtualFile* f) {
    const int top = lua_gettop(L);
    for (int n = first; n <= top; ++n) {
        std::string text;
        if (lua_type(L, n) == LUA_TNUMBER) {
            text = log::format_number(lua_tonumber(L, n));
        } else {
            size_t len = 0;
            const char* s = luaL_checklstring(L, n, &len);
            text.assign(s, len);
        }
        if (f) {
            f->write(text);
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
    }
    if (!f) std::fflush(stdout);
}

int file_write(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    // Checked up front so that a bad argument raises before anything is written.
    for (int n = 2; n <= lua_gettop(L); ++n) {
        if (lua_type(L, n) != LUA_TNUMBER) luaL_checkstring(L, n);
    }
    return protect(L, [&] {
        write_values(L, 2, &f);
        lua_pushboolean(L, 1);
        return 1;
    });
}

int file_seek(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    static const char* const names[] = {"set", "cur", "end", nullptr};
    // Both arguments are optional: seek() moves by 0 from the current position and so just reports
    // it, while seek("end") gives the size.
    const int op = luaL_checkoption(L, 2, "cur", names);
    const lua_Number offset = luaL_optnumber(L, 3, 0);
    return protect(L, [&] {
        const auto whence = op == 0 ? VirtualFile::Whence::set : op == 1 ? VirtualFile::Whence::cur : VirtualFile::Whence::end;
        auto pos = f.seek(whence, static_cast<std::int64_t>(offset));
        // A position that is not valid is returned as nil, message and error number, not raised,
        // as Lua's own io library does.
        if (!pos) {
            lua_pushnil(L);
            lua_pushstring(L, "Invalid argument");
            lua_pushinteger(L, 22);
            return 3;
        }
        lua_pushnumber(L, static_cast<lua_Number>(*pos));
        return 1;
    });
}

int file_close(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    return protect(L, [&] {
        lua_pushboolean(L, f.close());
        return 1;
    });
}

int file_flush(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    return protect(L, [&] {
        lua_pushboolean(L, f.flush());
        return 1;
    });
}

// Buffering of a temporary file is not visible to anyone; the mode is only checked.
int file_setvbuf(lua_State* L) {
    VirtualFile& f = check_file(L, 1);
    static const char* const modes[] = {"no", "full", "line", nullptr};
    // With no default given, leaving the mode out is an argument error.
    luaL_checkoption(L, 2, nullptr, modes);
    return protect(L, [&] {
        f.position();  // a released file is an error like any other use
        lua_pushboolean(L, 1);
        return 1;
    });
}

// One step of a `for` loop over lines. The nil pushed at the end of the file is what ends the
// loop.
int lines_step(lua_State* L) {
    VirtualFile& f = check_file(L, lua_upvalueindex(1));
    return protect(L, [&] {
        push_optional(L, f.read_line());
        return 1;
    });
}

int file_lines(lua_State* L) {
    check_file(L, 1);
    // The closure holds the userdata as its upvalue, so the file outlives the loop even if the
    // script drops its own handle.
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, lines_step, 1);
    return 1;
}

int file_tostring(lua_State* L) {
    FilePtr* h = handle_at(L, 1);
    if (!h || (*h)->released()) lua_pushliteral(L, "file (closed)");
    else lua_pushfstring(L, "file (%p)", static_cast<void*>(h->get()));
    return 1;
}

int file_gc(lua_State* L) {
    // Lua frees only the userdata's memory; the FilePtr was built there by placement new, so its
    // reference has to be given up by hand.
    if (FilePtr* h = handle_at(L, 1)) h->~FilePtr();
    return 0;
}

// --- io members ---

int refuse(lua_State* L, const char* name) {
    return luaL_error(L, "io.%s is not available: level scripts can only use files of their virtual file store", name);
}

int io_open(lua_State* L) {
    size_t len = 0;
    const char* p = luaL_checklstring(L, 1, &len);
    size_t mlen = 1;
    const char* m = luaL_optlstring(L, 2, "r", &mlen);
    // Built only after both arguments are checked, since a Lua error could jump past the
    // destructors of these strings.
    std::string path(p, len);
    std::string mode(m, mlen);
    return protect(L, [&] {
        FilePtr f = vfs::open(path, mode);
        if (f) push_file(L, f);
        else lua_pushnil(L);
        return 1;
    });
}

int io_lines(lua_State* L) {
    // io.lines(f) carries on from the file's position, while io.lines(name) opens the file itself
    // and raises when there is none.
    if (handle_at(L, 1)) return file_lines(L);
    if (lua_isnoneornil(L, 1)) return 0;
    size_t len = 0;
    const char* p = luaL_checklstring(L, 1, &len);
    std::string name(p, len);
    return protect(L, [&] {
        push_file(L, vfs::open_for_lines(name));
        lua_pushcclosure(L, lines_step, 1);
        return 1;
    });
}

int io_type(lua_State* L) {
    luaL_checkany(L, 1);
    if (handle_at(L, 1)) lua_pushliteral(L, "file");
    else lua_pushnil(L);
    return 1;
}

int io_write(lua_State* L) {
    // With a handle first, the arguments lie just as in f:write(...), so the method can take over;
    // otherwise the values go to standard output.
    if (handle_at(L, 1)) return file_write(L);
    for (int n = 1; n <= lua_gettop(L); ++n) {
        if (lua_type(L, n) != LUA_TNUMBER) luaL_checkstring(L, n);
    }
    write_values(L, 1, nullptr);
    lua_pushboolean(L, 1);
    return 1;
}

template <lua_CFunction method, const char* name>
int io_member(lua_State* L) {
    if (!handle_at(L, 1)) return refuse(L, name);
    return method(L);
}

// Named arrays because a string literal cannot be a template argument.
constexpr char n_read[] = "read";
constexpr char n_close[] = "close";
constexpr char n_flush[] = "flush";
constexpr char n_seek[] = "seek";
constexpr char n_setvbuf[] = "setvbuf";

int io_refused(lua_State* L) {
    // Null for a key that is neither string nor number, such as a table.
    const char* name = lua_tostring(L, lua_upvalueindex(1));
    return refuse(L, name ? name : "?");
}

// Every member the table does not hold is a function that refuses.
int io_index(lua_State* L) {
    // Argument 2 is the missing key. Merely reading io.popen gives a function; the error comes
    // when it is called.
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, io_refused, 1);
    return 1;
}

void push_metatable(lua_State* L) {
    // Pushes the table in either case, but returns true only the first time in a Lua state, so it
    // is filled once.
    if (luaL_newmetatable(L, metatable_name)) {
        static const luaL_Reg methods[] = {
            {"close", file_close}, {"flush", file_flush},     {"lines", file_lines}, {"read", file_read},
            {"seek", file_seek},   {"setvbuf", file_setvbuf}, {"write", file_write}, {nullptr, nullptr},
        };
        // Methods get a table of their own, so that a script looking up f.__gc finds nothing.
        lua_newtable(L);
        luaL_register(L, nullptr, methods);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, file_gc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, file_tostring);
        lua_setfield(L, -2, "__tostring");
        // getmetatable(f) yields this string instead of the table, which keeps `__gc` out of
        // reach; calling it by hand would destroy the FilePtr twice.
        lua_pushliteral(L, "file");
        lua_setfield(L, -2, "__metatable");
    }
}

}  // namespace

void push_file(lua_State* L, const FilePtr& file) {
    lua_pushlightuserdata(L, const_cast<char*>(&handle_cache_key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_newtable(L);
        // Weak values: the cache alone does not keep a handle from being collected.
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, const_cast<char*>(&handle_cache_key));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // The file's address serves as key. No other file can take it while the handle lives, because
    // the handle owns a reference.
    lua_pushlightuserdata(L, file.get());
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    void* p = lua_newuserdata(L, sizeof(FilePtr));
    // Must come before the metatable is set, or a collection could run file_gc on raw memory.
    new (p) FilePtr(file);
    push_metatable(L);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, file.get());
    lua_pushvalue(L, -2);
    // The stack holds cache, handle, key, handle, so the cache is at -4.
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

FilePtr to_file(lua_State* L, int index) {
    FilePtr* h = handle_at(L, index);
    return h ? *h : nullptr;
}

void push_io(lua_State* L) {
    push_metatable(L);
    lua_pop(L, 1);
    static const luaL_Reg members[] = {
        {"open", io_open},
        {"lines", io_lines},
        {"type", io_type},
        {"write", io_write},
        {"read", io_member<file_read, n_read>},
        {"close", io_member<file_close, n_close>},
        {"flush", io_member<file_flush, n_flush>},
        {"seek", io_member<file_seek, n_seek>},
        {"setvbuf", io_member<file_setvbuf, n_setvbuf>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, members);
    lua_newtable(L);
    lua_pushcfunction(L, io_index);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
}

}  // namespace qv::compat::legacy::virtual_filesystem_lua
