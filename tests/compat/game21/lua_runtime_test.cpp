/*
 * Runs small Lua snippets through the script runtime and checks how host functions, callbacks,
 * errors and environments behave. Most tests build on RuntimeTest, which adds a small level family
 * to the mounted pack of LuaFixture. Code goes in through run() or a written script file; results
 * come back through eval(), the level record or a callback's return value, and failures through
 * the captured log lines and sound count. Calling init_env() within a test replaces the
 * environment, so globals set by earlier snippets are gone afterwards. The thread test at the end
 * stands apart from the fixture and shuts its states down itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "compat/numeric.hpp"
#include "compat/game21/lua_fixture.hpp"
#include "compat/game21/lua_runtime/make_accessors.hpp"
#include "compat/wrapfun.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace wrapfun = qv::compat::wrapfun;
namespace accessors = qv::compat::game21::lua_runtime::make_accessors;

// A small stand-in for the level family: a number-kind and a plain-kind pair, and one function
// outside the convention.
struct LevelRecord {
    // The C++ type picks the kind of accessor: a double gets the number kind, which converts and
    // narrows, and a Value gets the plain kind, which stores what it is given.
    double speed_mult = 1.0;
    Value swap_enabled = false;
    Value rnd_side_changes_enabled = true;
};

class RuntimeTest : public LuaFixture {
protected:
    LevelRecord level;
    // Fills in the level installer alone. The functions it installs work on this fixture's
    // `level`, so the record keeps its values when a test builds a new environment from a second
    // call.
    rt::Installers families() {
        rt::Installers f;
        f.level = [this] {
            // Each call makes a pair from prefix and name: "l" and "SpeedMult" give l_getSpeedMult
            // and l_setSpeedMult.
            auto gen = accessors::make(rt::state());
            gen("l", "SpeedMult", level.speed_mult);
            gen("l", "SwapEnabled", level.swap_enabled);
            lua_State* L = rt::state();
            rt::push_env(L);
            // An unwrapped function sees the arguments as the script passed them, so index 1 is
            // the first one and extras behind it are ignored.
            wrapfun::set_unwrapped(L, -1, "l_enableRndSideChanges", [this](lua_State* L) {
                level.rnd_side_changes_enabled = rt::to_value(L, 1);
                return 0;
            });
            lua_pop(L, 1);
        };
        return f;
    }
    void SetUp() override {
        // The pack and the listeners have to be in place before the environment is built.
        LuaFixture::SetUp();
        rt::init_env(families());
    }
};

TEST_F(RuntimeTest, ConventionCountsTheLastArguments) {
    // The setter has one parameter and takes the last argument, so 1.5 is dropped. 0.1 is then
    // narrowed to a float, which reads back as 0.10000000149011612.
    run("l_setSpeedMult(1.5, 0.1)");
    EXPECT_EQ(level.speed_mult, 0.10000000149011612);
    EXPECT_EQ(eval("l_getSpeedMult(1, 2, 3)"), Value(0.10000000149011612));

    run("l_setSpeedMult(5, 2)");
    EXPECT_EQ(level.speed_mult, 2.0);
    // A numeric string is not converted; like nil, it stores 0. Setting 3 before the nil shows
    // that the 0 is written anew and not left from the line above.
    run("l_setSpeedMult('2')");
    EXPECT_EQ(level.speed_mult, 0.0);
    run("l_setSpeedMult(3) l_setSpeedMult(nil)");
    EXPECT_EQ(level.speed_mult, 0.0);

    // With no argument at all the call raises an error before the field is touched.
    run("ok, msg = pcall(l_setSpeedMult)");
    EXPECT_EQ(eval("ok"), Value(false));
    EXPECT_EQ(eval("msg"), Value("too few arguments"));
    EXPECT_EQ(level.speed_mult, 0.0);
}

TEST_F(RuntimeTest, PlainKindStoresValuesUnchanged) {
    run("l_setSwapEnabled(1)");
    EXPECT_EQ(level.swap_enabled, Value(1.0));
    EXPECT_EQ(eval("l_getSwapEnabled()"), Value(1.0));
    // The table is held by reference: Lua's == on tables compares identity, so the getter must
    // give back the same table and not a copy.
    run("t = {} l_setSwapEnabled(t)");
    EXPECT_EQ(eval("l_getSwapEnabled() == t"), Value(true));
    EXPECT_TRUE(level.swap_enabled.truthy());
    run("l_setSwapEnabled(nil)");
    EXPECT_TRUE(level.swap_enabled.is_nil());

    // The kind was fixed when the pair was made, whatever the field holds later.
    level.speed_mult = 0.1;
    // The host put the double 0.1 straight into the field, so the narrowing seen here happens in
    // the getter.
    EXPECT_EQ(eval("l_getSpeedMult()"), Value(0.10000000149011612));
}

TEST_F(RuntimeTest, UnwrappedFunctionsTakeTheFirstArgument) {
    // The counterpart to the convention: false comes first and is stored, where a wrapped function
    // would have taken the true at the end.
    run("l_enableRndSideChanges(false, true)");
    EXPECT_EQ(level.rnd_side_changes_enabled, Value(false));
}

TEST_F(RuntimeTest, WrappingScriptFunctions) {
    lua_State* L = rt::state();
    // Raw API calls can raise Lua errors; protect() hands such an error back as text, which the
    // assertion below prints.
    auto err = rt::protect(L, [](lua_State* L) {
        rt::push_env(L);
        luaL_loadstring(L, "return function(a, b) return a, b end");
        lua_call(L, 0, 1);
        // wrap() pushes its result above the function. The stack is then environment, function,
        // wrapped function, which is why the field is set at -3 and one pop afterwards removes the
        // original.
        wrapfun::wrap(L, -1);
        lua_setfield(L, -3, "two");
        lua_pop(L, 1);
        luaL_loadstring(L, "return function(...) return ... end");
        lua_call(L, 0, 1);
        wrapfun::wrap(L, -1);
        EXPECT_TRUE(lua_rawequal(L, -1, -2));  // no parameters: the function itself
        lua_setfield(L, -3, "any");
        lua_pop(L, 1);
        luaL_loadstring(L, "return function(a, b) return coroutine.yield(a + b) end");
        lua_call(L, 0, 1);
        wrapfun::wrap(L, -1);
        lua_setfield(L, -3, "yielder");
        lua_pop(L, 2);
    });
    ASSERT_FALSE(err) << *err;
    // Two parameters take the last two of three arguments, so the 1 is dropped. The variadic
    // function below keeps all three.
    EXPECT_EQ(eval("table.concat({two(1, 2, 3)}, ',')"), Value("2,3"));
    EXPECT_EQ(eval("select == nil and table.concat({any(1, 2, 3)}, ',')"), Value("1,2,3"));
    run("ok, msg = pcall(two, 1)");
    EXPECT_EQ(eval("msg"), Value("too few arguments"));
    // A coroutine may suspend through a wrapped script function.
    run(R"(co = coroutine.create(yielder)
           local ok1, out = coroutine.resume(co, 1, 2, 3)
           local ok2, back = coroutine.resume(co, 'back')
           r = tostring(ok1) .. out .. tostring(ok2) .. back)");
    // Called with 1, 2 and 3, the function adds the last two and yields 5; the second resume makes
    // 'back' the result of the yield.
    EXPECT_EQ(eval("r"), Value("true5trueback"));
}

TEST_F(RuntimeTest, ParameterInformationAndProtectedCallsOfTheInterpreter) {
    lua_State* L = rt::state();
    std::string long_name(300, 'x');
    auto err = rt::protect(L, [&](lua_State* L) {
        std::string src = "return function(a, b) end, function(a, ...) end";
        // The leading "=" makes Lua use the name as it stands. At 300 characters it is longer than
        // the short form Lua keeps for messages, and the parameter counts must not suffer from
        // that.
        luaL_loadbuffer(L, src.data(), src.size(), ("=" + long_name).c_str());
        lua_call(L, 0, 2);
        // The two returned functions lie in order, so the first is at -2. The "..." is reported by
        // its own flag and not counted: (a, ...) has one parameter.
        auto two = wrapfun::param_info(L, -2);
        auto vararg = wrapfun::param_info(L, -1);
        EXPECT_EQ(two.nparams, 2);
        EXPECT_FALSE(two.isvararg);
        EXPECT_EQ(vararg.nparams, 1);
        EXPECT_TRUE(vararg.isvararg);
        lua_pop(L, 2);
    });
    ASSERT_FALSE(err) << *err;
    run("onInput = function(a, b, c) end");
    EXPECT_EQ(rt::declared_params("onInput"), 3);

    // Checks that xpcall passes the values after the handler on to the function, which plain Lua
    // 5.1 does not do: 2 + 3 gives 5.
    run("local ok, v = xpcall(function(a, b) return a + b end, print, 2, 3) xr = tostring(ok) .. v");
    EXPECT_EQ(eval("xr"), Value("true5"));
    run(R"(local ok, v = xpcall(function() error('x') end, function(e) return 'handled' end)
           xp = tostring(ok) .. ' ' .. v)");
    EXPECT_EQ(eval("xp"), Value("false handled"));
    // The coroutine suspends inside a pcall and must still be protected once resumed. Resuming
    // with 5 raises 'after 5', which the inner pcall catches: the resume succeeds (true) while the
    // pcall reports false. Level 0 keeps the position out of the message.
    run(R"(co = coroutine.create(function()
             local ok, err = pcall(function()
               local v = coroutine.yield('out')
               seen = v
               error('after ' .. v, 0)
             end)
             return ok, err
           end)
           a1, a2 = coroutine.resume(co)
           b1, b2, b3 = coroutine.resume(co, 5))");
    EXPECT_EQ(eval("a2"), Value("out"));
    EXPECT_EQ(eval("seen"), Value(5.0));
    EXPECT_EQ(eval("tostring(b1) .. tostring(b2) .. b3"), Value("truefalseafter 5"));
}

TEST_F(RuntimeTest, HostCallbacksIntoScriptsReportAYieldInsteadOfCrashing) {
    lua_State* L = rt::state();
    rt::push_env(L);
    // Uses lua_call without a continuation, so the coroutine cannot suspend through this function.
    // The yield has to surface as an error from resume; the test looks for the word "yield" and
    // not the full wording.
    wrapfun::set(L, -1, "call_back", 1, [](lua_State* L) {
        lua_call(L, 0, 0);
        return 0;
    });
    lua_pop(L, 1);
    run(R"(co = coroutine.create(function() call_back(function() coroutine.yield() end) end)
           ok, msg = coroutine.resume(co))");
    EXPECT_EQ(eval("ok"), Value(false));
    EXPECT_NE(eval("msg").as_string().find("yield"), std::string::npos);
}

TEST_F(RuntimeTest, RequireHandsOutOnlyBit) {
    // In binary, 101 xor 011 is 110, which is 6.
    EXPECT_EQ(eval("require('bit').bxor(5, 3)"), Value(6.0));
    run("r = require('os')");
    EXPECT_TRUE(eval("r").is_nil());
    auto t = texts();
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(starts_with(t[0], "Error: Script attempted to require potentially dangerous module: 'os'\nstack traceback:"))
        << t[0];
    // The refusal goes through the error reporter, which plays the sound once.
    EXPECT_EQ(sounds, 1);
}

TEST_F(RuntimeTest, SyntaxErrorIsLoggedThenReported) {
    write_pack_file("Scripts/bad.lua", "function onInit( end");
    rt::run_lua_file(pack_path("Scripts/bad.lua"));
    auto t = texts();
    // Two lines for one failure: first the compiler's own message with file and line, then the
    // reporter's line with a traceback. One sound goes with the pair.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_FALSE(starts_with(t[0], "Error"));
    EXPECT_NE(t[0].find("bad.lua:1:"), std::string::npos) << t[0];
    EXPECT_TRUE(starts_with(t[1], "Error: Failed to load '" + pack_path("Scripts/bad.lua") + "'\nstack traceback:")) << t[1];
    EXPECT_EQ(sounds, 1);
    lines.clear();
    // Nothing of a file that does not compile takes effect, so the callback is absent, and calling
    // an absent callback is silent.
    EXPECT_TRUE(rt::run_fn_if_exists("onInit").is_nil());
    EXPECT_TRUE(texts().empty());
}

TEST_F(RuntimeTest, MissingFileReportsTheFileSystemsReason) {
    rt::run_lua_file(pack_path("Scripts/absent.lua"));
    auto t = texts();
    // Unlike a syntax error, this gives a single line, with the reason joined to the report.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(starts_with(t[0], "Error: Failed to load '" + pack_path("Scripts/absent.lua") + "': Could not open file"))
        << t[0];
}

TEST_F(RuntimeTest, TopLevelErrorIsLoggedPlainlyAndDefinitionsStay) {
    run("function onInit() inited = true end\nerror('top level broke')");
    auto t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NE(t[0].find("top level broke"), std::string::npos);
    // An error at the top level of a file skips the reporter: no "Error" prefix, no traceback and
    // no sound. What the file defined before the error remains usable, as the call to onInit below
    // shows.
    EXPECT_EQ(t[0].find("Error"), std::string::npos);
    EXPECT_EQ(t[0].find("traceback"), std::string::npos);
    EXPECT_EQ(sounds, 0);
    rt::run_fn_if_exists("onInit");
    EXPECT_EQ(eval("inited"), Value(true));
}

TEST_F(RuntimeTest, ChunkCacheRunsAgainWithoutRecompilingUntilTheNextEnvironment) {
    write_pack_file("Scripts/count.lua", "runs = (runs or 0) + 1");
    // A bare name is looked up in the pack's Scripts folder.
    rt::exec_script(rt::state(), "count.lua");
    write_pack_file("Scripts/count.lua", "runs = (runs or 0) + 100");
    rt::exec_script(rt::state(), "count.lua");
    // The second run still used the first text: 1 + 1 gives 2, where the rewritten file would have
    // given 101. The new environment below starts with no `runs` and reads the file again, hence
    // 100.
    EXPECT_EQ(eval("runs"), Value(2.0));
    rt::init_env(families());
    rt::exec_script(rt::state(), "count.lua");
    EXPECT_EQ(eval("runs"), Value(100.0));
}

TEST_F(RuntimeTest, DependencyScriptsResolveInTheirPackAndRestoreExecScript) {
    auto dep = std::make_shared<TestPack>();
    // The dependency lives in a subfolder of the running pack, so the one mount serves both.
    dep->virtual_folder = pack->virtual_folder + "dep/";
    write_pack_file("dep/Scripts/main.lua", "u_execScript('helper.lua') inner = u_execScript");
    write_pack_file("dep/Scripts/helper.lua", "helped = 'dependency'");
    write_pack_file("Scripts/helper.lua", "helped = 'running pack'");
    pack->deps["d_The Author_Some Name"] = dep.get();
    // The id is put together as disambiguator, author, name, although the name is passed before
    // the author, and spaces become underscores. The entry has to be stored under that form to be
    // found.
    EXPECT_EQ(rt::dependency_id("d", "Some Name", "The Author"), "d_The_Author_Some_Name");
    pack->deps.clear();
    pack->deps["d_The_Author_Some_Name"] = dep.get();

    lua_State* L = rt::state();
    rt::push_env(L);
    // The level family above does not provide u_execScript, so the test installs one that runs
    // files of the running pack.
    wrapfun::set(L, -1, "u_execScript", 1, [](lua_State* L) {
        rt::exec_script(L, wrapfun::concat_text(L, 1));
        return 0;
    });
    lua_pop(L, 1);
    run("before = u_execScript");
    // Both packs have a helper.lua, so the text in `helped` tells which one ran. While main.lua
    // runs, u_execScript is another function that resolves in the dependency; `inner` keeps hold
    // of it to show that the earlier one is back afterwards.
    rt::exec_dependency_script(L, "d", "Some Name", "The Author", "main.lua");
    EXPECT_EQ(eval("helped"), Value("dependency"));
    EXPECT_EQ(eval("inner ~= before and u_execScript == before"), Value(true));
    run("u_execScript('helper.lua')");
    EXPECT_EQ(eval("helped"), Value("running pack"));
}

TEST_F(RuntimeTest, CallbacksRunUnderTheErrorReporter) {
    run(R"(onUpdate = 5
           function onInput(ft, move, focus, swap) error('input broke') return true end
           function onStep(a, b) return a .. b end)");
    // A global that exists but is not a function is called anyway and reported, while an absent
    // one gives nil without a line. That is why four calls leave two reports.
    EXPECT_TRUE(rt::run_fn_if_exists("onUpdate", {0.25}).is_nil());
    // The error comes before the `return true`, so the caller gets nil.
    EXPECT_TRUE(rt::run_fn_if_exists("onInput", {0.25, 1.0, false, Value()}).is_nil());
    EXPECT_EQ(rt::run_fn_if_exists("onStep", {Value("a"), Value("b")}), Value("ab"));
    EXPECT_TRUE(rt::run_fn_if_exists("onAbsent").is_nil());
    auto t = texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(starts_with(t[0], "Error: attempt to call a number value")) << t[0];
    EXPECT_NE(t[0].find("stack traceback:"), std::string::npos);
    EXPECT_TRUE(starts_with(t[1], "Error: ")) << t[1];
    EXPECT_NE(t[1].find("input broke\nstack traceback:"), std::string::npos) << t[1];
    EXPECT_EQ(sounds, 2);
}

TEST_F(RuntimeTest, CallbackResultsOfEveryKindAndEnvironmentsWithAMetatable) {
    run(R"(function onA() return {1, 2} end
           function onB() return 'text' end
           function onC() return 2.5, 'more' end
           function onD() error(setmetatable({}, {__tostring = function() return 'custom' end})) end)");
    auto table = rt::run_fn_if_exists("onA");
    // A table comes back as a handle. Of several results the first is kept, so onC gives 2.5.
    ASSERT_EQ(table.type(), Value::Type::handle);
    EXPECT_EQ(rt::run_fn_if_exists("onB"), Value("text"));
    EXPECT_EQ(rt::run_fn_if_exists("onC"), Value(2.5));
    EXPECT_TRUE(rt::run_fn_if_exists("onD").is_nil());
    // Results and error objects must be taken off the stack after each callback, including the one
    // that failed.
    EXPECT_EQ(lua_gettop(rt::state()), 0);

    // Callbacks that only a metatable of the environment provides still run.
    run(R"(setmetatable(_G, {__index = function(t, k) if k == 'onLate' then return function(x) return x * 2 end end end}))");
    // The function comes from __index, so the lookup has to respect metatables; a raw one would
    // miss it.
    EXPECT_EQ(rt::run_fn_if_exists("onLate", {Value(4.0)}), Value(8.0));
    EXPECT_TRUE(rt::run_fn_if_exists("onOther").is_nil());
    EXPECT_EQ(lua_gettop(rt::state()), 0);
}

TEST_F(RuntimeTest, ErrorsOfHostCodeBecomeScriptErrors) {
    lua_State* L = rt::state();
    rt::push_env(L);
    // A C++ exception must not pass through Lua's own frames. It is turned into a Lua error
    // carrying the text of what(), which pcall can catch and which is reported if it escapes a
    // callback.
    wrapfun::set(L, -1, "host_throws", 0, [](lua_State*) -> int { throw std::runtime_error("host failed"); });
    lua_pop(L, 1);
    run("ok, msg = pcall(host_throws)");
    EXPECT_EQ(eval("msg"), Value("host failed"));
    run("function onLoad() host_throws() end");
    rt::run_fn_if_exists("onLoad");
    EXPECT_TRUE(starts_with(texts().back(), "Error: host failed")) << texts().back();

    // An installer that fails leaves a reported error, not a crash.
    rt::Installers broken;
    broken.style = [] { throw std::runtime_error("style broke"); };
    rt::init_env(broken);
    EXPECT_NE(texts().back().find("style broke"), std::string::npos);
    run("error({})");
    // The environment still runs scripts after the failed installer. A table without __tostring
    // has no text of its own, so a fixed one is logged.
    EXPECT_EQ(texts().back(), "(error object is a table value)");
}

TEST_F(RuntimeTest, EnvironmentHoldsExactlyTheWhitelist) {
    // Built without installers, so the accessors from the set-up do not show up in the listing.
    rt::init_env();
    run(R"(names = {}
           for k in pairs(_G) do names[#names + 1] = k end
           table.sort(names)
           listing = table.concat(names, ' '))");
    std::set<std::string> listed;
    std::string s = eval("listing").as_string();
    // Splits the listing at spaces; the last name has none behind it and ends with the string.
    for (std::size_t at = 0; at < s.size();) {
        std::size_t sp = s.find(' ', at);
        if (sp == std::string::npos) sp = s.size();
        listed.insert(s.substr(at, sp - at));
        at = sp + 1;
    }
    // Globals that the test itself brings in. Erasing a name that is not in the set does nothing.
    listed.erase("names");
    listed.erase("listing");
    listed.erase("__result");
    std::set<std::string> expected{"next", "error", "assert", "pcall", "xpcall", "tonumber", "tostring", "type",
                                   "ipairs", "pairs", "print", "unpack", "getmetatable", "setmetatable",
                                   "coroutine", "table", "string", "math", "load", "_G", "require", "io",
                                   "steam_unlockAchievement"};
    EXPECT_EQ(listed, expected);
    // The second next() returns nil when io has a single key, so together with the check before
    // it, `open` is all it holds.
    EXPECT_EQ(eval("_G == _G._G and io.open ~= nil and next(io, next(io)) == nil"), Value(true));
    EXPECT_EQ(eval("math.randomseed == nil and math.floor ~= nil and string.format ~= nil"), Value(true));
}

TEST_F(RuntimeTest, WhatOutlivesAnAttempt) {
    run("string.mine = 1 math.mine = 1 table.mine = 1 coroutine.mine = 1 g = 1");
    rt::init_env(families());
    // The library tables are rebuilt along with the globals, so what a script adds to them is gone
    // in the next environment as well.
    EXPECT_EQ(eval("tostring(string.mine) .. tostring(math.mine) .. tostring(table.mine) .. "
                   "tostring(coroutine.mine) .. tostring(g)"),
              Value("nilnilnilnilnil"));
}

TEST_F(RuntimeTest, GuardedLoadUsesTheCurrentEnvironment) {
    run("x = 4 f = load('return x * 2') a, b = load('return +')");
    EXPECT_EQ(eval("f()"), Value(8.0));
    // On a syntax error both results are nil, where standard Lua would return the message as the
    // second one.
    EXPECT_EQ(eval("a == nil and b == nil"), Value(true));
    // Pieces from a reader function.
    run("local parts = {'return ', '1 + ', '2'} local i = 0 g = load(function() i = i + 1 return parts[i] end)");
    // The reader is called until it returns nil at the fourth index; the pieces join to 'return 1
    // + 2'.
    EXPECT_EQ(eval("g()"), Value(3.0));
}

TEST_F(RuntimeTest, SteamAchievementsAreReported) {
    run("steam_unlockAchievement('x', 'a1')");
    // The second argument is the one named in the report.
    EXPECT_TRUE(starts_with(texts().back(), "Error: Attempt to unlock steam achievement 'a1' in compat mode"));
}

TEST_F(RuntimeTest, ErrorReporterFromTheGame) {
    // No script is running here, yet the report has the same form, with a traceback heading and
    // one sound.
    rt::error("something went wrong");
    EXPECT_TRUE(starts_with(texts().back(), "Error: something went wrong\nstack traceback:"));
    EXPECT_EQ(sounds, 1);
}

TEST(RuntimeThreads, EachThreadHasItsOwnState) {
    lua_State* here = rt::state();
    lua_State* there = nullptr;
    std::thread t([&] {
        // Written in the thread and read after join(), so the two accesses cannot overlap. The
        // state is shut down by then, so the pointer is compared and not used.
        there = rt::state();
        rt::init_env();
        rt::shutdown();
    });
    t.join();
    EXPECT_NE(here, there);
    // This state stays open until after the comparison, so the other thread's state cannot have
    // been given the same address.
    rt::shutdown();
}

}  // namespace
}  // namespace qv::test
