/*
 * Checks that the interpreter built by new_state has the language behaviours that scripts need.
 * One test asks check for its list of findings, the other runs small Lua chunks through
 * State::eval and compares their results as text.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
#include <luajit.h>
}

#include <cstring>
#include <memory>

#include "platform_adjust.hpp"

namespace qv::platform_adjust {
namespace {

struct State {
    // Each State owns one interpreter and closes it in its destructor, so it must not be copied.
    lua_State* L = new_state();
    ~State() { lua_close(L); }
    // Runs a chunk returning one value, as text.
    std::string eval(const std::string& code) {
        EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "test"), 0) << lua_tostring(L, -1);
        if (lua_pcall(L, 0, 1, 0) != 0) return std::string("error: ") + lua_tostring(L, -1);
        // The global tostring is pushed above the result and then moved below it, as lua_call
        // expects. This also gives text for booleans and nil, where lua_tostring alone would
        // return null.
        lua_getglobal(L, "tostring");
        lua_insert(L, -2);
        lua_call(L, 1, 1);
        // The text is copied before the pop, because Lua may collect the string afterwards.
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
};

TEST(PlatformAdjust, InterpreterHasEveryBehaviourAndTheJitIsOff) {
    State s;
    for (const auto& f : check(s.L)) EXPECT_TRUE(f.present) << f.name << ": " << f.detail;
    EXPECT_EQ(s.eval("return jit.status()"), "false");
}

TEST(PlatformAdjust, ScriptsSeeTheBehaviours) {
    State s;
    // A suspension inside pcall gets the resumption's value; a later error is caught there.
    EXPECT_EQ(s.eval(R"(
        local co = coroutine.wrap(function()
          local ok, err = pcall(function()
            local v = coroutine.yield()
            if v ~= 5 then return 'got ' .. tostring(v) end
            error('boom', 0)
          end)
          return tostring(ok) .. ' ' .. err
        end)
        co()
        return co(5))"),
              "false boom");
    EXPECT_EQ(s.eval("local ok, r = xpcall(function() error('x') end, function(e) return 'handled' end)\n"
                     "return tostring(ok) .. ' ' .. r"),
              "false handled");
    // The arguments after the handler must reach the function: 2 + 3 gives 5, and select(2, ...)
    // drops the leading true.
    EXPECT_EQ(s.eval("return select(2, xpcall(function(a, b) return a + b end, print, 2, 3))"), "5");
    EXPECT_EQ(s.eval("return require('bit').bxor(5, 3)"), "6");
}

}  // namespace
}  // namespace qv::platform_adjust
