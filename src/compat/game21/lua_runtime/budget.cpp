#include "compat/game21/lua_runtime/budget.hpp"

extern "C" {
#include <lauxlib.h>
}

#include <cstdlib>
#include <cstring>

#include "compat/lua_guard.hpp"

namespace qv::compat::game21::lua_runtime::budget {

using interpreter::box_of;

void* limited_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    Box* b = static_cast<Box*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        b->used -= osize;
        return nullptr;
    }
    if (nsize > osize && b->used + (nsize - osize) > b->cap) {
        if (b->depth > 0) b->aborted = true;
        b->refused = true;
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (!p) return nullptr;
    b->used = b->used - osize + nsize;
    return p;
}

namespace {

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

// While a 1.92 entry runs it counts the calls and instructions (work the library did in C
// included), not the shared budget.
void limited_hook(lua_State* L, lua_Debug* ar, LimitedEntry& e) {
    if (ar->event == LUA_HOOKCOUNT) {
        e.instructions += lua_gethookcount(L) + lua_guard::take_work(L);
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
}

void count_hook(lua_State* L, lua_Debug* ar) {
    Box& b = box_of(L);
    if (!b.limited.empty()) return limited_hook(L, ar, *b.limited.back());
    if (b.depth == 0 || ar->event != LUA_HOOKCOUNT) return;
    b.remaining -= b.interval + lua_guard::take_work(L);  // work the library did in C
    if (b.remaining > 0 && !b.exhausted) return;
    if (!b.exhausted) {
        // From now on every instruction fails, so no pcall loop can outlast the budget.
        b.exhausted = true;
        b.interval = 1;
        lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
    }
    b.aborted = true;
    luaL_error(L, "%s", exceeded_message);
}

}  // namespace

lua_Hook count_hook_function() { return count_hook; }
void trip_entry(lua_State* L, LimitedEntry& e) { trip(L, e); }

void install_hook(Box& b, int interval) {
    b.interval = interval;
    b.call_hook_left = false;
    lua_sethook(b.L, count_hook, LUA_MASKCOUNT, b.interval);
}

int exhausted(lua_State* L) {
    lua_pushboolean(L, box_of(L).exhausted);
    return 1;
}

Entry::Entry(lua_State* L) : b_(box_of(L)), r_(*b_.owner) {
    if (b_.depth == 0) {
        lua_guard::attach(b_.L);  // the stack limit of the thread that runs it
        if (r_.timing) r_.call_start = std::chrono::steady_clock::now();
        b_.refused = false;
        b_.remaining = r_.limits.instruction_budget;
        if (b_.limited.empty()) {
            // The hooks as the last 1.92 entry would have left them without keeping the call hook.
            if (b_.call_hook_left) install_hook(b_, b_.interval);
            if (b_.exhausted || b_.interval != r_.limits.hook_interval) {
                b_.exhausted = false;
                install_hook(b_, r_.limits.hook_interval);
            }
        }
    }
    ++b_.depth;
}

Entry::~Entry() {
    if (--b_.depth != 0) return;
    // What a runaway call left behind goes at once, so the game's next call has room.
    if (b_.exhausted || b_.refused) lua_gc(b_.L, LUA_GCCOLLECT, 0);
    if (r_.timing) {
        r_.call_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r_.call_start).count();
    }
}

int pcall(lua_State* L, int nargs, int nresults, int handler) {
    Entry e(L);
    return lua_pcall(L, nargs, nresults, handler);
}

}  // namespace qv::compat::game21::lua_runtime::budget

namespace qv::compat::game21::lua_runtime {

void push_limited_entry(lua_State* L, LimitedEntry& entry) {
    Box& b = interpreter::box_of(L);
    b.limited.push_back(&entry);
    lua_sethook(L, budget::count_hook_function(), LUA_MASKCALL | LUA_MASKCOUNT, entry.tripped ? 1 : b.interval);
}

void pop_limited_entry(lua_State* L) {
    Box& b = interpreter::box_of(L);
    bool tripped = false;
    if (!b.limited.empty()) {
        tripped = b.limited.back()->tripped;
        b.limited.pop_back();
    }
    if (b.limited.empty() && b.depth == 0 && !tripped && !b.exhausted) {
        // The hooks stay as they are for the game's next entry, which restarts their count; a
        // call outside any 1.92 entry ends the call hook first (`Entry`), and until then the
        // hook ignores calls.
        b.call_hook_left = true;
    } else if (b.limited.empty()) {
        lua_sethook(L, budget::count_hook_function(), LUA_MASKCOUNT, b.exhausted ? 1 : b.interval);
    } else {
        lua_sethook(L, budget::count_hook_function(), LUA_MASKCALL | LUA_MASKCOUNT,
                    b.limited.back()->tripped ? 1 : b.interval);
    }
}

LimitedEntry* limited_entry(lua_State* L) {
    Box& b = interpreter::box_of(L);
    return b.limited.empty() ? nullptr : b.limited.back();
}

void trip_limited_entry(lua_State* L) {
    LimitedEntry* e = limited_entry(L);
    if (!e) {
        lua_pushstring(L, "too many function calls without returning to the game");
        lua_error(L);
        std::abort();
    }
    budget::trip_entry(L, *e);
}

void set_call_timing(bool on) {
    Runtime& r = interpreter::of_thread();
    r.timing = on;
    r.call_seconds = 0;
}

double call_seconds() { return interpreter::of_thread().call_seconds; }

void set_limits(const Limits& limits) {
    Runtime& r = interpreter::of_thread();
    r.limits = limits;
    if (r.box) r.box->cap = limits.memory_cap;
}

const Limits& limits() { return interpreter::of_thread().limits; }

bool script_aborted() {
    const Runtime& r = interpreter::of_thread();
    return r.box && r.box->aborted;
}

}  // namespace qv::compat::game21::lua_runtime
