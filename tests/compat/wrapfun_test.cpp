/*
 * Checks that param_info reports the number of named parameters and the vararg flag of a function
 * on the Lua stack. One state serves all cases and is prepared once, before the test removes the
 * global debug table.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>
#include <memory>
#include <string>

#include "compat/wrapfun.hpp"
#include "platform_adjust.hpp"

namespace qv::compat::wrapfun {
namespace {

TEST(Wrapfun, ParameterInformation) {
    std::unique_ptr<lua_State, decltype(&lua_close)> state(platform_adjust::new_state(), lua_close);
    lua_State* L = state.get();
    prepare_state(L);
    struct Case {
        const char* code;
        // The length of the chunk name given to the loader. The same source is loaded with 4 and
        // with 300 characters, as the result must not depend on it.
        std::size_t name_length;
        int nparams;
        bool vararg;
    } cases[] = {
        {"return function(a, b) end", 4, 2, false},
        {"return function(a, b) end", 300, 2, false},
        {"return function(...) end", 4, 0, true},
        {"return function(a, b, c, ...) end", 4, 3, true},
        {"return function() end", 4, 0, false},
    };
    for (const auto& c : cases) {
        std::string name(c.name_length, 'n');
        ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), name.c_str()), 0);
        lua_call(L, 0, 1);
        // Also from a sandbox that has no `debug`.
        lua_pushnil(L);
        lua_setglobal(L, "debug");
        ParamInfo i = param_info(L, -1);
        EXPECT_EQ(i.nparams, c.nparams) << c.code;
        EXPECT_EQ(i.isvararg, c.vararg) << c.code;
        // Removes the function, so each case leaves the stack as it found it.
        lua_pop(L, 1);
    }
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    // A C function declares no parameters to Lua, so it is reported as vararg.
    EXPECT_TRUE(param_info(L, -1).isvararg);
}

}  // namespace
}  // namespace qv::compat::wrapfun
