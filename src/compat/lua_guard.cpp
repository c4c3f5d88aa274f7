#include "compat/lua_guard.hpp"

extern "C" {
#include <luajit.h>
}

#include <pthread.h>

#include <algorithm>

namespace qv::compat::lua_guard {

namespace {

StackBounds query_stack() {
    StackBounds out;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return out;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        out.low = static_cast<char*>(addr);
        out.size = size;
    }
    pthread_attr_destroy(&attr);
    return out;
}

}  // namespace

std::size_t reserve_for(std::size_t stack_size) {
    constexpr std::size_t least = std::size_t{256} << 10;
    constexpr std::size_t most = std::size_t{1} << 20;
    // A small stack keeps half of itself for the outermost call.
    if (stack_size < 2 * least) return stack_size / 2;
    return std::clamp(stack_size / 4, least, most);
}

StackBounds thread_stack() {
    // A property of the operating-system thread, not of any game state, so it is kept with the
    // thread: asking the system is slow (for the main thread it reads the process's maps).
    thread_local const StackBounds bounds = query_stack();
    return bounds;
}

void attach(lua_State* L) {
    const StackBounds s = thread_stack();
    luaJIT_setcstacklimit(L, s.low == nullptr ? nullptr : s.low + reserve_for(s.size));
    luaJIT_takework(L);
}

std::int64_t take_work(lua_State* L) {
    const std::size_t n = luaJIT_takework(L);
    return n > static_cast<std::size_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<std::int64_t>(n);
}

}  // namespace qv::compat::lua_guard
