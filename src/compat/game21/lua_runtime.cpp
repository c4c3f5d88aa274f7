/*
 * Owns one Lua state, caps its memory and instructions, and runs level scripts in an environment
 * built anew by init_env. Calls from the game enter through Entry, which refills the instruction
 * budget at the outermost level; count_hook spends it and limited_alloc enforces the memory cap.
 * Script errors are caught at a protected call and end in the log, so the game gets a nil value
 * instead of an exception. Compiled files, the environment and script values held by the host are
 * kept as registry references. The state is created on first use, and the limits that hold at that
 * moment shape it.
 */
#include "compat/game21/lua_runtime.hpp"

extern "C" {
#include <luajit.h>
#include <lualib.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compat/wrapfun.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game21::lua_runtime {

namespace {

constexpr const char* budget_message = "Script exceeded its instruction budget";

// The interpreter state with its limits. The allocator and the count hook reach it through the
// state's allocator data.
struct Box {
    lua_State* L = nullptr;
    std::size_t used = 0;
    // Growth beyond this many bytes is refused; shrinking and freeing always go through.
    std::size_t cap = 0;
    int depth = 0;             // running script calls (nested ones included)
    // Instructions left for the current outermost call. It drops by a whole interval at a time, so
    // it can end below zero.
    std::int64_t remaining = 0;
    int interval = 0;
    // Two lifetimes: exhausted is cleared when a later outermost call starts, while aborted stays
    // set until build_env runs again, so the game can still see it after the call.
    bool exhausted = false;
    bool aborted = false;
    bool refused = false;      // an allocation was refused during the current outermost call
    int handler_ref = LUA_NOREF;   // the traceback handler of reported calls
    int step_ref = LUA_NOREF;      // runs a host step on values already on the stack
    std::vector<std::pair<std::string, int>> names;  // interned callback names
    std::vector<LimitedEntry*> limited;  // running 1.92 entries, innermost last
    ~Box() {
        // Closing here, in the destructor's body, matters: lua_close frees its blocks through
        // limited_alloc, which still needs the counters of this object.
        if (L) lua_close(L);
    }
};

struct Runtime {
    std::shared_ptr<Box> box;
    Limits limits;
    bool timing = false;
    double call_seconds = 0;
    std::chrono::steady_clock::time_point call_start;
    int env_ref = LUA_NOREF;
    // Compiled chunks by path, as registry references. They are valid only for the state in box.
    std::unordered_map<std::string, int> cache;
    std::shared_ptr<const RunningPack> pack;
    std::function<void(const std::string&)> error_sound;
    LogListener listener;
};

Runtime& rt() { return qv::local<Runtime>(); }

Box& box_of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<Box*>(ud);
}

void* limited_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    Box* b = static_cast<Box*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        // For a new block Lua passes a null pointer and a size of 0, so the same arithmetic serves
        // allocating, resizing and freeing.
        b->used -= osize;
        return nullptr;
    }
    // Only the growth is tested. With a cap of 1000 and 900 in use, growing a block from 50 to 150
    // bytes just fits, and growing it to 151 is refused.
    if (nsize > osize && b->used + (nsize - osize) > b->cap) {
        // Outside a script call a refusal is not held against the script; it only sets refused.
        if (b->depth > 0) b->aborted = true;
        b->refused = true;
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (!p) return nullptr;
    b->used = b->used - osize + nsize;
    return p;
}

// Raises the limit error of an entry. The first time, it also sets the hook to fire on every
// instruction, so a script that catches the error with pcall fails again at once, and it calls
// on_trip exactly once.
[[noreturn]] void trip(lua_State* L, LimitedEntry& e) {
    if (!e.tripped) {
        e.tripped = true;
        lua_sethook(L, lua_gethook(L), LUA_MASKCALL | LUA_MASKCOUNT, 1);
        if (e.on_trip) e.on_trip();
    }
    lua_pushstring(L, e.message);
    lua_error(L);
    std::abort();
}

// Has two modes. While a limited entry is running, only the innermost one is charged, with its own
// instruction and call limits; otherwise the budget of the outermost call is charged.
void count_hook(lua_State* L, lua_Debug* ar) {
    Box& b = box_of(L);
    if (!b.limited.empty()) {
        LimitedEntry& e = *b.limited.back();
        if (ar->event == LUA_HOOKCOUNT) {
            // The hook fires once per interval, so the interval is added rather than 1.
            e.instructions += lua_gethookcount(L);
            if (e.tripped || e.instructions > e.instruction_limit) trip(L, e);
        } else if (ar->event == LUA_HOOKCALL) {
            // Once tripped, C functions still run (the error handler that reports the limit),
            // script functions do not.
            if (e.tripped) {
                if (lua_getinfo(L, "S", ar) && std::strcmp(ar->what, "C") == 0) return;
                trip(L, e);
            }
            if (++e.calls > e.call_limit) trip(L, e);
        }
        return;
    }
    // Instructions that run outside an Entry are not charged to anyone.
    if (b.depth == 0) return;
    b.remaining -= b.interval;
    // With a budget of 2500 and an interval of 1000, remaining goes 1500, 500, -500, so the third
    // firing stops the script.
    if (b.remaining > 0 && !b.exhausted) return;
    if (!b.exhausted) {
        // From now on every instruction fails, so no pcall loop can outlast the budget.
        b.exhausted = true;
        b.interval = 1;
        lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
    }
    b.aborted = true;
    luaL_error(L, "%s", budget_message);
}

int budget_exhausted(lua_State* L) {
    lua_pushboolean(L, box_of(L).exhausted);
    return 1;
}

// A script call from the game starts with the full budget; nested calls share it.
struct Entry {
    Box& b;
    Runtime& r;
    explicit Entry(lua_State* L) : b(box_of(L)), r(rt()) {
        if (b.depth == 0) {
            if (r.timing) r.call_start = std::chrono::steady_clock::now();
            b.refused = false;
            b.remaining = r.limits.instruction_budget;
            // The hook is set again only if the last call ran dry or the interval setting changed.
            // While a limited entry is active the hook belongs to that entry and must keep its
            // call events.
            if (b.limited.empty() && (b.exhausted || b.interval != r.limits.hook_interval)) {
                b.exhausted = false;
                b.interval = r.limits.hook_interval;
                lua_sethook(b.L, count_hook, LUA_MASKCOUNT, b.interval);
            }
        }
        ++b.depth;
    }
    ~Entry() {
        if (--b.depth != 0) return;
        // What a runaway call left behind goes at once, so the game's next call has room.
        if (b.exhausted || b.refused) lua_gc(b.L, LUA_GCCOLLECT, 0);
        if (r.timing) {
            r.call_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r.call_start).count();
        }
    }
};

// The Entry lives in this frame, outside lua_pcall, so an error thrown by the script cannot jump
// over its destructor and leave depth too high.
int pcall_entry(lua_State* L, int nargs, int nresults, int handler) {
    Entry e(L);
    return lua_pcall(L, nargs, nresults, handler);
}

std::string error_text(lua_State* L, int index) {
    int t = lua_type(L, index);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        std::size_t len = 0;
        // Works on a copy because lua_tolstring turns a number into a string in place, which would
        // change the caller's stack slot.
        lua_pushvalue(L, index);
        const char* s = lua_tolstring(L, -1, &len);
        std::string out(s, len);
        lua_pop(L, 1);
        return out;
    }
    return std::string("(error object is a ") + lua_typename(L, t) + " value)";
}

// Message handler of reported calls: the message with the traceback where it was raised.
int traceback_handler(lua_State* L) {
    int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        // Level 1 starts the traceback at the function that raised the error and leaves out this
        // handler.
        luaL_traceback(L, L, lua_tostring(L, 1), 1);
    } else {
        lua_pushfstring(L, "(error object is a %s value)", lua_typename(L, t));
        luaL_traceback(L, L, lua_tostring(L, -1), 1);
    }
    return 1;
}

// Calls [fn, args...] on top of the stack with the traceback handler; leaves one result on
// success. Returns the report text on failure (the stack is then as before the function).
std::optional<std::string> call_under_reporter(lua_State* L, int nargs) {
    int fn_index = lua_gettop(L) - nargs;
    lua_rawgeti(L, LUA_REGISTRYINDEX, box_of(L).handler_ref);
    // The handler goes below the function and takes over its index. With a function at 3 and two
    // arguments, the top is 5, fn_index is 3, and the function moves to 4.
    lua_insert(L, fn_index);
    int rc = pcall_entry(L, nargs, 1, fn_index);
    if (rc == 0) {
        lua_remove(L, fn_index);
        return std::nullopt;
    }
    std::string text = rc == LUA_ERRMEM ? std::string("not enough memory") : error_text(L, -1);
    // Drops the error value and the handler.
    lua_pop(L, 2);
    return text;
}

// Runs the host step whose address is the last argument, with the values below it at 1..n.
int host_step(lua_State* L) {
    auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, -1));
    // The address is removed first, so that the body finds just its own values on the stack.
    lua_pop(L, 1);
    return wrapfun::guarded(L, [body](lua_State* L) {
        (*body)(L);
        return 0;
    });
}

// `protect` for the `n` values on top of the stack, which the body sees at 1..n and which are
// gone afterwards. Setting it up allocates nothing (lua_cpcall makes a closure per call), so it
// may run where no protected frame is.
std::optional<std::string> protect_values(lua_State* L, int n, const std::function<void(lua_State*)>& body) {
    // The step function is slipped in below the n values and the address is pushed last, which is
    // the order host_step expects. No Entry is opened, so the budget is not refilled.
    const int base = lua_gettop(L) - n;
    lua_rawgeti(L, LUA_REGISTRYINDEX, box_of(L).step_ref);
    lua_insert(L, base + 1);
    lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
    const int rc = lua_pcall(L, n + 1, 0, 0);
    std::optional<std::string> out;
    if (rc == LUA_ERRMEM) out = "not enough memory";
    else if (rc != 0) out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
    // Clears the error value on failure, and on success changes nothing, since the call has
    // already consumed the values.
    lua_settop(L, base);
    return out;
}

int protect_trampoline(lua_State* L) {
    auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
    // lua_cpcall passes the address as the only argument; with it removed the body starts on an
    // empty stack.
    lua_remove(L, 1);
    return wrapfun::guarded(L, [body](lua_State* L) {
        (*body)(L);
        return 0;
    });
}

void report(lua_State* L, const std::string& text) {
    Runtime& r = rt();
    if (r.error_sound) {
        // A sound that cannot be played must not keep the error itself from being logged, nor
        // throw into the code that reports it.
        try {
            r.error_sound("error.ogg");
        } catch (const std::exception& e) {
            log_line(logger_name, std::string("Could not play the error sound: ") + e.what());
        }
    }
    log_line(logger_name, "Error: " + text);
}

// ---- the sandbox's guarded globals ----

int guarded_load(lua_State* L) {
    // Pads or cuts the arguments to two, so a mode or environment given by the script is ignored.
    // The mode is fixed to "t", which makes Lua reject precompiled chunks.
    lua_settop(L, 2);
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.load");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    lua_call(L, 3, 1);
    if (!lua_isfunction(L, -1)) {
        // A chunk that does not compile gives a lone nil; the compiler's message is dropped.
        lua_pushnil(L);
        return 1;
    }
    push_env(L);
    // Binds the chunk to the level's environment; otherwise it would see the state's own globals.
    lua_setfenv(L, -2);
    return 1;
}

int guarded_require(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING && std::strcmp(lua_tostring(L, 1), "bit") == 0) {
        // The upvalue is the copy of the bit library that build_env made for this environment.
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }
    std::string name = wrapfun::concat_text(L, 1);
    // This error is the host's reporting function, not Lua's: it logs and returns, so the script
    // carries on with no result from require.
    error(L, "Script attempted to require potentially dangerous module: '" + name + "'");
    return 0;
}

// Answers in the form of a failed io.open: nil, message, error number. A refused file therefore
// looks to the script like one that does not exist.
int refuse_open(lua_State* L, const char* name) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", name, std::strerror(ENOENT));
    lua_pushinteger(L, ENOENT);
    return 3;
}

bool inside(const std::string& path, const std::string& root) {
    // The slash test keeps sibling folders apart: "/packs/ab/x" starts with "/packs/a", but the
    // character after that prefix is "b". The root itself does not count as inside.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::optional<std::string> real_path(const std::string& p) {
    char buf[PATH_MAX];
    // Resolves links and ".." parts, and fails for a path that does not exist, so the comparison
    // in inside works on final locations.
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Read-only, and only files that really lie inside the running pack's folder.
int guarded_open(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // Any mode other than "rb", including a request to write, becomes a plain read.
    const char* mode = lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "rb") == 0 ? "rb" : "r";
    const RunningPack* pack = running_pack();
    if (!pack) return refuse_open(L, name);
    auto root = real_path(pack->real_folder());
    if (!root) return refuse_open(L, name);
    auto resolved = real_path(name);
    if (!resolved) {
        // Taken at once, because the calls that follow may change errno.
        int err = errno;
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", name, std::strerror(err));
        lua_pushinteger(L, err);
        return 3;
    }
    struct stat st {};
    if (!inside(*resolved, *root) || ::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse_open(L, name);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, "qv.io_open");
    // Opens the resolved path, the one that was checked, and not the name the script gave.
    lua_pushstring(L, resolved->c_str());
    lua_pushstring(L, mode);
    lua_call(L, 2, 3);
    // On failure the three results of io.open are passed on as they are; on success the two nils
    // that fill up the results are popped and the handle stays on top.
    if (lua_isnil(L, -3)) return 3;
    lua_pop(L, 2);
    // Check what was really opened, in case a path component was swapped meanwhile.
    bool ok = false;
    if (FILE** fp = static_cast<FILE**>(luaL_checkudata(L, -1, "FILE*")); fp && *fp) {
        int fd = fileno(*fp);
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX];
        // readlink writes no terminator, so one byte is held back for the one added below.
        ssize_t n = ::readlink(link, target, sizeof target - 1);
        struct stat fst {};
        if (n > 0 && ::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode)) {
            target[n] = '\0';
            ok = inside(target, *root);
        }
    }
    if (!ok) {
        // Closes the rejected handle now instead of leaving the descriptor open until a garbage
        // collection.
        lua_getfield(L, -1, "close");
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
        return refuse_open(L, name);
    }
    return 1;
}

int steam_unlock(lua_State* L) {
    // Only logged: the script goes on after the call.
    error(L, "Attempt to unlock steam achievement '" + wrapfun::concat_text(L, 1) + "' in compat mode");
    return 0;
}

// The sandbox's xpcall: the interpreter's, except that once a call has run out of its budget
// the script's handler is skipped (it would otherwise run with the count hook silenced).
constexpr const char* xpcall_source = R"(
local real_xpcall, exhausted, type = ...
return function(f, handler, ...)
  if type(handler) ~= "function" then return real_xpcall(f, handler, ...) end
  return real_xpcall(f, function(e)
    if exhausted() then return e end
    return handler(e)
  end, ...)
end
)";

void open_lib(lua_State* L, lua_CFunction f, const char* name) {
    // The openers are Lua functions that take the library's name, so they are called through Lua.
    // They may raise, which is why this runs only under setup_state's protected call.
    lua_pushcfunction(L, f);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

int setup_state(lua_State* L) {
    open_lib(L, luaopen_base, "");
    open_lib(L, luaopen_table, LUA_TABLIBNAME);
    open_lib(L, luaopen_string, LUA_STRLIBNAME);
    open_lib(L, luaopen_math, LUA_MATHLIBNAME);
    open_lib(L, luaopen_io, LUA_IOLIBNAME);
    open_lib(L, luaopen_debug, LUA_DBLIBNAME);
    open_lib(L, luaopen_bit, LUA_BITLIBNAME);
    wrapfun::prepare_state(L);
    lua_pushcfunction(L, traceback_handler);
    // Both functions are made once and kept by reference, so that later calls can push them
    // without allocating.
    box_of(L).handler_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, host_step);
    box_of(L).step_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    // Puts the original libraries into the registry, from where build_env copies them. This has to
    // come before the globals are removed below, or there would be nothing left to keep.
    auto keep_global = [L](const char* global, const char* key) {
        lua_getglobal(L, global);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    };
    keep_global(LUA_STRLIBNAME, "qv.string");
    keep_global(LUA_MATHLIBNAME, "qv.math");
    keep_global(LUA_BITLIBNAME, "qv.bit");
    keep_global(LUA_TABLIBNAME, "qv.table");
    keep_global(LUA_COLIBNAME, "qv.coroutine");
    keep_global("load", "qv.load");
    lua_getglobal(L, LUA_IOLIBNAME);
    lua_getfield(L, -1, "open");
    lua_setfield(L, LUA_REGISTRYINDEX, "qv.io_open");
    lua_pop(L, 1);

    if (luaL_loadbufferx(L, xpcall_source, std::strlen(xpcall_source), "=xpcall", "t") != 0) lua_error(L);
    lua_getglobal(L, "xpcall");
    lua_pushcfunction(L, budget_exhausted);
    lua_getglobal(L, "type");
    // Passes the three originals in as the chunk's arguments, so the wrapper holds them as locals
    // and does not depend on what a script later does to its globals.
    lua_call(L, 3, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "qv.xpcall");

    // Nothing that reaches files, the debug interface or precompiled code stays in the state's
    // own globals either.
    for (const char* g : {LUA_IOLIBNAME, LUA_DBLIBNAME, "load", "loadstring", "loadfile", "dofile", "module",
                          "require", "package", "getfenv", "setfenv", "newproxy"}) {
        lua_pushnil(L);
        lua_setglobal(L, g);
    }
    // File handles keep their methods but do not hand out their shared metatable.
    luaL_getmetatable(L, "FILE*");
    if (lua_istable(L, -1)) {
        // With this field set to false, getmetatable on a handle gives false and setmetatable
        // raises an error.
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);
    return 0;
}

lua_State* ensure_state() {
    Runtime& r = rt();
    if (r.box) return r.box->L;
    auto box = std::make_shared<Box>();
    // Set before lua_newstate, which already allocates through limited_alloc.
    box->cap = r.limits.memory_cap;
    lua_State* L = lua_newstate(limited_alloc, box.get());
    if (!L) throw std::runtime_error("Could not create the script state");
    box->L = L;
    // The compiler is turned off because compiled traces do not call the count hook, so a hot loop
    // would escape the budget.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    if (lua_cpcall(L, setup_state, nullptr) != 0) {
        std::string msg = error_text(L, -1);
        // The throw destroys the local box, which closes the half-built state. Since r.box is not
        // set yet, the next call starts over.
        throw std::runtime_error("Could not set up the script state: " + msg);
    }
    box->interval = r.limits.hook_interval;
    lua_sethook(L, count_hook, LUA_MASKCOUNT, box->interval);
    r.box = std::move(box);
    // An empty table stands in until init_env runs, so push_env has something to push.
    lua_newtable(L);
    r.env_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return L;
}

void clear_cache(lua_State* L) {
    Runtime& r = rt();
    // Releases the references as well as the map entries; otherwise the registry would hold on to
    // each chunk for the life of the state. Files are thus read again after every new environment.
    for (auto& [path, ref] : r.cache) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    r.cache.clear();
}

// The target index must be absolute, since the stack grows while the table is walked. The target
// is written without metamethods.
void copy_table(lua_State* L, const char* registry_key, int into, const char* except) {
    lua_getfield(L, LUA_REGISTRYINDEX, registry_key);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // The type is checked first because lua_tostring would convert a number key in place, and
        // lua_next could then no longer find its position.
        if (except && lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), except) == 0) {
            lua_pop(L, 1);
            continue;
        }
        // lua_next needs the key again for its next step: key, value becomes key, key, value, and
        // the rawset takes the upper two.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, into);
    }
    lua_pop(L, 1);
}

// Runs inside init_env's protected call, because nearly each step allocates and may raise. It
// replaces the environment as a whole instead of tidying the old one.
void build_env(lua_State* L, const Installers& families) {
    Runtime& r = rt();
    clear_cache(L);
    r.box->aborted = false;

    lua_newtable(L);
    int env = lua_gettop(L);
    for (const char* g : {"next", "error", "assert", "pcall", "xpcall", "tonumber", "tostring", "type", "ipairs",
                          "pairs", "print", "unpack", "getmetatable", "setmetatable"}) {
        if (std::strcmp(g, "xpcall") == 0) lua_getfield(L, LUA_REGISTRYINDEX, "qv.xpcall");
        else lua_getglobal(L, g);
        lua_setfield(L, env, g);
    }
    lua_newtable(L);
    lua_setfield(L, env, "string");
    lua_newtable(L);
    lua_setfield(L, env, "math");
    lua_pushcfunction(L, guarded_load);
    lua_setfield(L, env, "load");
    // The environment contains itself as _G, so access through _G and plain globals reach the same
    // table.
    lua_pushvalue(L, env);
    lua_setfield(L, env, "_G");
    lua_pushvalue(L, env);
    int old = r.env_ref;
    // Switched before the installers run: they receive no table, and push_env must already give
    // the new environment.
    r.env_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_unref(L, LUA_REGISTRYINDEX, old);

    lua_getfield(L, env, "string");
    copy_table(L, "qv.string", lua_gettop(L), nullptr);
    // Strings' methods are this sandbox's copy; whatever a script did to the shared metatable
    // before is gone.
    lua_pushliteral(L, "");
    lua_newtable(L);
    // Index -3 is the environment's string table, below the empty string and the new metatable.
    // Setting a metatable on one string sets it for all strings of the state.
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 2);
    lua_getfield(L, env, "math");
    // The copy leaves out randomseed, so this step gives scripts no function for reseeding.
    copy_table(L, "qv.math", lua_gettop(L), "randomseed");
    lua_pop(L, 1);
    // Fresh copies of the other libraries too: what one attempt stores in them must not reach
    // the next attempt of the thread, or a verifying thread would play a different game.
    for (const auto& [name, key] : {std::pair{"table", "qv.table"}, std::pair{"coroutine", "qv.coroutine"}}) {
        lua_newtable(L);
        copy_table(L, key, lua_gettop(L), nullptr);
        lua_setfield(L, env, name);
    }

    for (const auto* install : {&families.level, &families.style, &families.audio, &families.timelines,
                                &families.utility, &families.walls, &families.custom_timelines,
                                &families.custom_walls, &families.shaders}) {
        // Families without an installer are skipped. The order is fixed, and a later family that
        // sets the same name replaces the earlier one.
        if (*install) (*install)();
    }
    wrapfun::set(L, env, "steam_unlockAchievement", 1, steam_unlock);

    lua_newtable(L);
    // A copy of its own, like the other libraries, held as require's upvalue and handed out for
    // require("bit").
    copy_table(L, "qv.bit", lua_gettop(L), nullptr);
    lua_pushcclosure(L, guarded_require, 1);
    lua_setfield(L, env, "require");
    lua_newtable(L);
    lua_pushcfunction(L, guarded_open);
    lua_setfield(L, -2, "open");
    lua_setfield(L, env, "io");
    lua_pop(L, 1);
}

}  // namespace

// ---- state ----

lua_State* state() { return ensure_state(); }

// Drops the runtime, but the state itself closes only when the last ScriptRef that shares it is
// gone.
void shutdown() { Context::current().reset<Runtime>(); }

void set_call_timing(bool on) {
    Runtime& r = rt();
    r.timing = on;
    // The total restarts at either switch, so it must be read before timing is turned off.
    r.call_seconds = 0;
}

double call_seconds() { return rt().call_seconds; }

void set_limits(const Limits& limits) {
    Runtime& r = rt();
    r.limits = limits;
    // The memory cap takes effect at once, even below what is in use, in which case only further
    // growth fails. The budget and the hook interval are picked up by the next outermost call.
    if (r.box) r.box->cap = limits.memory_cap;
}

const Limits& limits() { return rt().limits; }

bool script_aborted() { return rt().box && rt().box->aborted; }

void set_running_pack(std::shared_ptr<const RunningPack> pack) { rt().pack = std::move(pack); }
// The pointer is borrowed: it is good only until set_running_pack stores another pack or the
// runtime is dropped, unless someone else shares the pack.
const RunningPack* running_pack() { return rt().pack.get(); }

void set_error_sound(std::function<void(const std::string&)> play) { rt().error_sound = std::move(play); }
void set_log_listener(LogListener listener) { rt().listener = std::move(listener); }

void log_line(std::string_view module, const std::string& text) {
    log::Logger(std::string(module))(text);
    auto& listener = rt().listener;
    if (listener) listener(module, text);
}

// ---- environment ----

void push_env(lua_State* L) {
    ensure_state();
    lua_rawgeti(L, LUA_REGISTRYINDEX, rt().env_ref);
}

void init_env(const Installers& families) {
    lua_State* L = ensure_state();
    // The whole build counts as one outermost call, so code that the installers run shares a
    // single budget.
    auto err = protect(L, [&](lua_State* L) { build_env(L, families); });
    if (err) {
        report(L, "Could not build the level's environment: " + *err);
        return;
    }
    log_line(logger_name, "initialized environment");
}

void push_limited_entry(lua_State* L, LimitedEntry& entry) {
    Box& b = box_of(L);
    // Stored by address, so the caller must keep the entry alive and pop it in reverse order of
    // pushing.
    b.limited.push_back(&entry);
    lua_sethook(L, count_hook, LUA_MASKCALL | LUA_MASKCOUNT, entry.tripped ? 1 : b.interval);
}

void pop_limited_entry(lua_State* L) {
    Box& b = box_of(L);
    if (!b.limited.empty()) b.limited.pop_back();
    if (b.limited.empty()) {
        // Back to budget counting without call events. An already exhausted budget gets its
        // interval of 1 again, so it goes on failing at every instruction.
        lua_sethook(L, count_hook, LUA_MASKCOUNT, b.exhausted ? 1 : b.interval);
    } else {
        lua_sethook(L, count_hook, LUA_MASKCALL | LUA_MASKCOUNT, b.limited.back()->tripped ? 1 : b.interval);
    }
}

LimitedEntry* limited_entry(lua_State* L) {
    Box& b = box_of(L);
    return b.limited.empty() ? nullptr : b.limited.back();
}

void trip_limited_entry(lua_State* L) {
    LimitedEntry* e = limited_entry(L);
    if (!e) {
        // Without an entry to trip, the call still has to end in a script error, since callers do
        // not expect a return.
        luaL_error(L, "too many function calls without returning to the game");
        std::abort();
    }
    trip(L, *e);
}

std::optional<std::string> protect(lua_State* L, const std::function<void(lua_State*)>& body) {
    int top = lua_gettop(L);
    int rc;
    {
        // The Entry closes before the error is read. A collection it may run leaves the message
        // alone, because the message is still on the stack.
        Entry e(L);
        rc = lua_cpcall(L, protect_trampoline, const_cast<std::function<void(lua_State*)>*>(&body));
    }
    if (rc == 0) {
        lua_settop(L, top);
        return std::nullopt;
    }
    std::string msg = rc == LUA_ERRMEM ? std::string("not enough memory") : error_text(L, -1);
    lua_settop(L, top);
    return msg;
}

// ---- running ----

void run_lua_file(const std::string& path) { run_lua_file(ensure_state(), path); }

void run_lua_file(lua_State* L, const std::string& path) {
    ensure_state();
    // The messages are gathered outside the protected body and logged after it, so reporting does
    // not depend on the protected call having succeeded.
    std::string compile_message, failure, run_error;
    auto err = protect(L, [&](lua_State* L) {
        Runtime& r = rt();
        auto it = r.cache.find(path);
        if (it == r.cache.end()) {
            std::string data;
            try {
                // A read error is turned into text here, so that this exception does not travel
                // through the interpreter's frames.
                data = platform::fs::read(path);
            } catch (const platform::fs::Error& e) {
                failure = "Failed to load '" + path + "': " + e.what();
                return;
            }
            // The "@" tells Lua that the chunk name is a file name, which error messages then show
            // as such.
            std::string chunk_name = "@" + path;
            if (luaL_loadbufferx(L, data.data(), data.size(), chunk_name.c_str(), "t") != 0) {
                compile_message = error_text(L, -1);
                lua_pop(L, 1);
                failure = "Failed to load '" + path + "'";
                return;
            }
            it = r.cache.emplace(path, luaL_ref(L, LUA_REGISTRYINDEX)).first;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
        push_env(L);
        // Set before each run, including runs from the cache, so the chunk works on the current
        // environment.
        lua_setfenv(L, -2);
        // Runs nested within protect's Entry and so spends the same budget. A script that fails
        // halfway keeps the changes it has already made.
        if (pcall_entry(L, 0, 0, 0) != 0) {
            run_error = error_text(L, -1);
            lua_pop(L, 1);
        }
    });
    if (!compile_message.empty()) log_line(logger_name, compile_message);
    // Load failures go through error, with traceback and error sound; an error raised while the
    // file runs is only logged.
    if (!failure.empty()) error(L, failure);
    if (!run_error.empty()) log_line(logger_name, run_error);
    if (err) log_line(logger_name, *err);
}

namespace {

// Values whose push allocates nothing.
bool plain(const platform::Value& v) {
    using T = platform::Value::Type;
    const T t = v.type();
    // Strings and tables are left out because pushing them allocates and could raise outside a
    // protected call.
    return t == T::nil || t == T::boolean || t == T::number || t == T::uint64;
}

// Pushes `name` as a string of this state, made once, so that pushing it again allocates nothing.
bool push_interned(lua_State* L, Box& b, std::string_view name) {
    // The references last as long as the state and survive a new environment, because they hold
    // just the name and not the function.
    for (const auto& [text, ref] : b.names) {
        if (text == name) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            return true;
        }
    }
    int ref = LUA_NOREF;
    // Making the string may fail for lack of memory, hence the protection. In that case nothing is
    // pushed and the caller takes the general path.
    protect(L, [&](lua_State* L) {
        lua_pushlstring(L, name.data(), name.size());
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    });
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return false;
    b.names.emplace_back(std::string(name), ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

// The tick's way into run_fn_if_exists, without the closure and the wrappers of `protect`: when
// the environment is a plain table, the name holds a function or nothing, and the arguments
// are plain, nothing before the protected call can raise (the pushes stay within the stack
// the interpreter always keeps free). Gives nothing when the general path must run instead.
std::optional<platform::Value> run_plain(lua_State* L, std::string_view name,
                                         std::initializer_list<platform::Value> args) {
    constexpr int own_slots = 4;  // handler, environment, name or function, metatable
    const int top = lua_gettop(L);
    // LUA_MINSTACK is 20, so with 10 values already on the stack and 4 own slots, 6 arguments
    // still fit and 7 do not.
    if (top + own_slots + static_cast<int>(args.size()) > LUA_MINSTACK) return std::nullopt;
    for (const auto& a : args) {
        if (!plain(a)) return std::nullopt;
    }
    Runtime& r = rt();
    Box& b = *r.box;
    lua_rawgeti(L, LUA_REGISTRYINDEX, b.handler_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r.env_ref);
    // A metatable could run script code on lookup, which is not allowed here without protection.
    // Whatever has been pushed by then is dropped by settop.
    if (!lua_istable(L, -1) || lua_getmetatable(L, -1) || !push_interned(L, b, name)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        // An engaged result holding nil means the work is done because there is no such function;
        // an empty optional would make the caller try the general path.
        return platform::Value();
    }
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    for (const auto& a : args) push_value(L, a);
    // The handler sits at top + 1, with the function and its arguments above it.
    const int rc = pcall_entry(L, static_cast<int>(args.size()), 1, top + 1);
    platform::Value result;
    if (rc == 0) {
        switch (lua_type(L, -1)) {
            case LUA_TNIL: break;
            case LUA_TBOOLEAN: result = platform::Value(lua_toboolean(L, -1) != 0); break;
            case LUA_TNUMBER: result = platform::Value(static_cast<double>(lua_tonumber(L, -1))); break;
            // Other results may allocate while being converted, so that step gets its own
            // protected call. If it fails, the result stays nil.
            default: protect_values(L, 1, [&](lua_State* L) { result = to_value(L, 1); });
        }
        lua_settop(L, top);
        return result;
    }
    std::string text = "not enough memory";
    if (rc != LUA_ERRMEM) {
        if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
        else if (auto err = protect_values(L, 1, [&](lua_State* L) { text = error_text(L, 1); })) text = *err;
    }
    lua_settop(L, top);
    report(L, text);
    return platform::Value();
}

}  // namespace

platform::Value run_fn_if_exists(std::string_view name, std::initializer_list<platform::Value> args) {
    lua_State* L = ensure_state();
    // The general path follows only if nothing was called yet, so a function never runs twice.
    if (auto fast = run_plain(L, name, args)) return std::move(*fast);
    platform::Value result;
    std::optional<std::string> failure;
    auto err = protect(L, [&](lua_State* L) {
        push_env(L);
        // Unlike the fast path this lookup honours metatables; an error raised by one is caught by
        // protect.
        lua_getfield(L, -1, std::string(name).c_str());
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) return;
        for (const auto& a : args) push_value(L, a);
        failure = call_under_reporter(L, static_cast<int>(args.size()));
        if (!failure) result = to_value(L, -1);
    });
    // Covers failures around the call, such as running out of memory while pushing arguments;
    // failures of the function itself are already in failure.
    if (err) failure = err;
    if (failure) {
        report(L, *failure);
        return {};
    }
    return result;
}

// Like run_fn_if_exists but for a value the host holds. A nil or other value that cannot be called
// is reported as an error here, not skipped.
platform::Value call_reported(const platform::Value& fn, std::initializer_list<platform::Value> args) {
    lua_State* L = ensure_state();
    platform::Value result;
    std::optional<std::string> failure;
    auto err = protect(L, [&](lua_State* L) {
        push_value(L, fn);
        for (const auto& a : args) push_value(L, a);
        failure = call_under_reporter(L, static_cast<int>(args.size()));
        if (!failure) result = to_value(L, -1);
    });
    if (err) failure = err;
    if (failure) {
        report(L, *failure);
        return {};
    }
    return result;
}

std::optional<int> declared_params(std::string_view name) {
    lua_State* L = ensure_state();
    std::optional<int> out;
    protect(L, [&](lua_State* L) {
        push_env(L);
        lua_getfield(L, -1, std::string(name).c_str());
        // Stays empty when the name holds no function, which is distinct from a function that
        // declares 0 parameters.
        if (lua_isfunction(L, -1)) out = wrapfun::param_info(L, -1).nparams;
    });
    return out;
}

void error(const std::string& message) { error(ensure_state(), message); }

void error(lua_State* L, const std::string& message) {
    // Starts from the bare message, so there is still something to report if building the
    // traceback fails. Nothing is raised: control returns to the caller.
    std::string text = message;
    protect(L, [&](lua_State* L) {
        luaL_traceback(L, L, message.c_str(), 1);
        text = error_text(L, -1);
    });
    report(L, text);
}

bool compile(lua_State* L, std::string_view code, const std::string& chunk_name) {
    if (luaL_loadbufferx(L, code.data(), code.size(), chunk_name.c_str(), "t") != 0) {
        // On failure the stack is as before and the compiler's message is gone; on success the
        // function stays on top for the caller to run.
        lua_pop(L, 1);
        return false;
    }
    push_env(L);
    lua_setfenv(L, -2);
    return true;
}

// ---- pack paths ----

std::string dependency_id(const std::string& disambiguator, const std::string& name, const std::string& author) {
    // The author comes before the name, unlike in the parameter list: "x", "my pack", "some one"
    // gives "x_some_one_my_pack".
    std::string id = disambiguator + "_" + author + "_" + name;
    for (char& c : id) {
        if (c == ' ') c = '_';
    }
    return id;
}

void exec_script(lua_State* L, const std::string& path) {
    const RunningPack* pack = running_pack();
    // The folder is joined without a separator, so it has to end in a slash itself.
    run_lua_file(L, (pack ? pack->folder() : std::string()) + "Scripts/" + path);
}

void exec_dependency_script(lua_State* L, const std::string& disambiguator, const std::string& name,
                            const std::string& author, const std::string& script) {
    const RunningPack* pack = running_pack();
    const RunningPack* dep = pack ? pack->dependency(dependency_id(disambiguator, name, author)) : nullptr;
    // A dependency that is not found falls back to the running pack's own folder.
    if (!dep) dep = pack;
    std::string folder = dep ? dep->folder() : std::string();
    push_env(L);
    int env = lua_gettop(L);
    // The current u_execScript is kept on the stack and put back at the end, so nested dependency
    // scripts each restore what they found.
    lua_getfield(L, env, "u_execScript");
    int saved = lua_gettop(L);
    // Scripts that the dependency starts in turn are then looked up in its own folder. The folder
    // is captured by value, because the script may store this function and call it after this
    // frame is gone.
    wrapfun::set(L, env, "u_execScript", 1, [folder](lua_State* L) {
        run_lua_file(L, folder + "Scripts/" + wrapfun::concat_text(L, 1));
        return 0;
    });
    // Script errors are caught inside this call, so the restore below is still reached.
    run_lua_file(L, folder + "Scripts/" + script);
    lua_pushvalue(L, saved);
    lua_setfield(L, env, "u_execScript");
    lua_settop(L, env - 1);
}

// ---- values ----

ScriptRef::ScriptRef(lua_State* L, int index) : owner_(rt().box), main_(rt().box->L) {
    // References a copy, because luaL_ref pops what it stores and the caller's value has to stay.
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

ScriptRef::~ScriptRef() { luaL_unref(main_, LUA_REGISTRYINDEX, ref_); }

void ScriptRef::push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, ref_); }

void push_value(lua_State* L, const platform::Value& v) {
    using T = platform::Value::Type;
    switch (v.type()) {
        case T::nil: lua_pushnil(L); return;
        case T::boolean: lua_pushboolean(L, v.as_bool()); return;
        case T::number: lua_pushnumber(L, v.as_number()); return;
        // Script numbers are doubles, so integers above 2^53 may be rounded: 9007199254740993
        // arrives as 9007199254740992.
        case T::uint64: lua_pushnumber(L, static_cast<double>(v.as_uint64())); return;
        case T::string: lua_pushlstring(L, v.as_string().data(), v.as_string().size()); return;
        case T::table: {
            const platform::Table& t = v.as_table();
            lua_createtable(L, static_cast<int>(t.array.size()), static_cast<int>(t.hash.size()));
            for (std::size_t i = 0; i < t.array.size(); ++i) {
                push_value(L, t.array[i]);
                // Shifts from the host's zero-based array to Lua's numbering, so element 0 lands
                // at index 1.
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
            for (const auto& [k, val] : t.hash) {
                push_value(L, k);
                push_value(L, val);
                lua_rawset(L, -3);
            }
            return;
        }
        case T::handle:
            // A handle that is not a ScriptRef has no counterpart in the state and becomes nil.
            if (auto ref = std::dynamic_pointer_cast<ScriptRef>(v.as_handle())) ref->push(L);
            else lua_pushnil(L);
            return;
    }
    lua_pushnil(L);
}

platform::Value to_value(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNIL:
        case LUA_TNONE: return {};
        case LUA_TBOOLEAN: return platform::Value(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER: return platform::Value(static_cast<double>(lua_tonumber(L, index)));
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, index, &len);
            // Built with its length, so zero bytes inside the string survive.
            return platform::Value(std::string(s, len));
        }
        // Tables, functions and the like are not copied. The host holds a reference to the same
        // object and sees later changes to it; push_value gives that very object back.
        default: return platform::Value(platform::Value::HandlePtr(std::make_shared<ScriptRef>(L, index)));
    }
}

}  // namespace qv::compat::game21::lua_runtime
