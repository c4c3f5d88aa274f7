// Level scripts that would exhaust the C stack or spin inside C code (pattern matching, compiling,
// sorting, copying long strings): each ends as a script error of a running 2.1 level, and the
// level goes on ticking.
#include "compat/lua_guard.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "compat/game21/game_fixture.hpp"

namespace qv::test {
namespace {

namespace rt = qv::compat::game21::lua_runtime;
namespace guard = qv::compat::lua_guard;
using platform::Value;

struct Case {
    const char* what;
    const char* code;
    const char* message;  // in the error the game reports
};

class LuaGuard : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        // A smaller budget than the game's keeps the runaway cases short; the mechanism is the same.
        rt::Limits lim;
        lim.instruction_budget = 20'000'000;
        lim.hook_interval = 1000;
        rt::set_limits(lim);
    }

    // A level whose every update runs `code` once, after the first update counted itself.
    void start_with(const std::string& code) {
        pack.level("l", "updates = 0\nfunction onUpdate() updates = updates + 1 if updates == 1 then " + code +
                            " end end");
        start("l");
    }

    // Plays on past the failing update; the level must still be running and updating.
    void expect_goes_on(const Case& c) {
        tick(24 + 10);
        ASSERT_FALSE(errors().empty()) << "no error reported";
        EXPECT_NE(errors().front().find(c.message), std::string::npos) << errors().front().substr(0, 400);
        EXPECT_GT(number("updates"), 5);
        EXPECT_TRUE(game->running);
        EXPECT_EQ(eval("1 + 1"), Value(2.0));
    }
};

TEST_F(LuaGuard, CStackExhaustionEndsAsStackOverflow) {
    const Case cases[] = {
        {"string library calling back", "local function g(s) return (s:gsub('.', g)) end g('abc')", "stack overflow"},
        {"coroutines resuming coroutines", "local function f() return coroutine.wrap(f)() end pcall(f) local _, e = pcall(f) error(e, 0)",
         "stack overflow"},
        {"coroutine.resume", "local function f() local co = coroutine.create(f) local ok, e = coroutine.resume(co) error(e, 0) end f()",
         "stack overflow"},
        {"sort comparator", "local function s() table.sort({3, 2, 1}, function(a, b) s() return a < b end) end s()",
         "stack overflow"},
        {"metamethod called from C",
         "local t = setmetatable({}, {__index = function(t, k) return (('x'):gsub('x', t)) end}) local _ = t.x",
         "stack overflow"},
        // The sandbox's `load` gives only nil for a failure.
        {"loader calling back", "local function l() if not load(function() l() end) then error('no chunk') end end l()",
         "no chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        start_with(c.code);
        expect_goes_on(c);
    }
}

TEST_F(LuaGuard, AFileThatRunsItselfStopsAtTheSameDepthEverywhere) {
    pack.write("Scripts/self.lua", "depth = (depth or 0) + 1 u_execScript('self.lua')");
    start_with("u_execScript('self.lua')");
    tick(24 + 10);
    EXPECT_TRUE(logged("stack overflow")) << (lines.empty() ? "" : lines.back().text);
    // Two nested entries per file (the file's protected run and its call), within the bound.
    EXPECT_EQ(number("depth"), guard::max_nesting / 2 - 1);
    EXPECT_GT(number("updates"), 5);
    EXPECT_TRUE(game->running);
}

TEST_F(LuaGuard, CaughtOverflowsLeaveTheBoundAsItWas) {
    // The entries an error unwinds through stop counting: after overflows caught by pcall, by a
    // coroutine and by a host call, script code nests exactly as deep as at first.
    pack.write("Scripts/overflow.lua", "local function g(s) return (s:gsub('.', g)) end g('abc')");
    start_with(R"(
        local function probe()
            local deepest = 0
            local function h(n) deepest = n; ('x'):gsub('x', function() h(n + 1) end) end
            pcall(h, 1)
            return deepest
        end
        local function probe_coroutines()
            local deepest = 0
            local function f(n) deepest = n coroutine.wrap(f)(n + 1) end
            pcall(f, 1)
            return deepest
        end
        first, first_co = probe(), probe_coroutines()
        for i = 1, 5 do probe() probe_coroutines() end
        coroutine.wrap(probe)()
        u_execScript('overflow.lua')
        last, last_co = probe(), probe_coroutines()
    )");
    tick(24 + 2);
    EXPECT_GT(number("first"), 100);
    EXPECT_EQ(number("last"), number("first"));
    EXPECT_GT(number("first_co"), 100);
    EXPECT_EQ(number("last_co"), number("first_co"));
    EXPECT_TRUE(logged("stack overflow")) << "the overflow of the file is logged";
    EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(LuaGuard, WorkInCCountsAgainstTheBudget) {
    const Case cases[] = {
        {"backtracking find", "local _ = ('a'):rep(3000):find(('a-'):rep(6) .. 'b')", "instruction budget"},
        {"backtracking match", "local _ = ('a'):rep(3000):match(('a*'):rep(6) .. 'b')", "instruction budget"},
        {"backtracking gsub", "local _ = ('a'):rep(3000):gsub(('a-'):rep(6) .. 'b', '')", "instruction budget"},
        {"backtracking gmatch", "for _ in ('a'):rep(3000):gmatch(('a-'):rep(6) .. 'b') do end", "instruction budget"},
        {"balanced scan", "local s = ('('):rep(200000) for i = 1, 1e9 do s:find('%b()') end", "instruction budget"},
        {"long class", "local s, p = ('a'):rep(100000), '[' .. ('b'):rep(100000) .. ']' for i = 1, 1e9 do s:find(p) end",
         "instruction budget"},
        {"plain find", "local s, p = ('a'):rep(200000), ('a'):rep(100000) .. 'b' for i = 1, 1e9 do s:find(p, 1, true) end",
         "instruction budget"},
        {"compiling in a loop", "local t = ('x = 1 '):rep(100000) for i = 1, 1e9 do load(t) end", "instruction budget"},
        {"upper in a loop", "local s = ('x'):rep(1e7) for i = 1, 1e9 do local _ = s:upper() end", "instruction budget"},
        {"concatenation in a loop", "local s = ('x'):rep(1e7) for i = 1, 1e9 do local _ = s .. 'y' end", "instruction budget"},
        {"rep in a loop", "for i = 1, 1e9 do local _ = ('x'):rep(1e7) end", "instruction budget"},
        {"sort in a loop", "local t = {} for i = 1, 100000 do t[i] = i end for i = 1, 1e9 do table.sort(t) end",
         "instruction budget"},
        {"insert at the front", "local t = {} for i = 1, 100000 do t[i] = i end for i = 1, 1e9 do table.insert(t, 1, 0) t[#t] = nil end",
         "instruction budget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        start_with(c.code);
        expect_goes_on(c);
    }
}

TEST_F(LuaGuard, ABudgetErrorInsideTheLoaderLeavesTheBudgetWorking) {
    // The reader runs out of budget inside the compiler, which catches the error; the hook must
    // still count what runs after it, in this call and in the next ones.
    start_with("load(function() while true do end end) while true do end");
    tick(24 + 2);
    ASSERT_EQ(errors().size(), 1u);
    run("function onUpdate() while true do end end");
    tick(1);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_NE(errors().back().find("instruction budget"), std::string::npos) << errors().back();
}

TEST_F(LuaGuard, PatternResultsAreUnchanged) {
    start_with("");
    const std::pair<const char*, Value> cases[] = {
        {"(function() local _, n = ('hello world'):gsub('o', '0') return n end)()", Value(2.0)},
        {"(('hello world'):gsub('(%w+)', '<%1>'))", Value("<hello> <world>")},
        {"('key = value'):match('(%w+)%s*=%s*(%w+)')", Value("key")},
        {"('f(a(b)c)d'):match('%b()')", Value("(a(b)c)")},
        {"('THE (quick) fox'):find('%f[%a]%a+', 5)", Value(6.0)},
        {"('abc'):find('b', 1, true)", Value(2.0)},
        {"('aaab'):find(('a-'):rep(3) .. 'b')", Value(1.0)},
        {"('x'):rep(70000):find(('x'):rep(40) .. 'y', 1, true)", Value()},
        {"('abcabc'):find('(abc)%1')", Value(1.0)},
        {"(function() local n = 0 for w in ('one two three'):gmatch('%a+') do n = n + #w end return n end)()", Value(11.0)},
    };
    for (const auto& [expr, expected] : cases) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(eval(expr), expected);
    }
    EXPECT_TRUE(errors().empty());
}

TEST(LuaGuardStack, TheReserveFitsTheStack) {
    EXPECT_EQ(guard::reserve_for(std::size_t{8} << 20), std::size_t{1} << 20);
    EXPECT_EQ(guard::reserve_for(std::size_t{2} << 20), std::size_t{512} << 10);
    EXPECT_EQ(guard::reserve_for(std::size_t{1} << 20), std::size_t{256} << 10);
    EXPECT_EQ(guard::reserve_for(std::size_t{256} << 10), std::size_t{128} << 10);
    const guard::StackBounds here = guard::thread_stack();
    ASSERT_NE(here.low, nullptr);
    char probe = 0;
    EXPECT_GT(&probe, here.low);
    EXPECT_LT(&probe, here.low + here.size);
}

// The state of a thread with a small stack of its own: deep recursion still ends as an error.
void* run_on_small_stack(void* out) {
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::vector<std::string> texts;
    rt::set_log_listener([&](std::string_view, std::string_view t) { texts.emplace_back(t); });
    rt::init_env();
    lua_State* L = rt::state();
    auto err = rt::protect(L, [](lua_State* L) {
        if (!rt::compile(L, "local function g(s) return (s:gsub('.', g)) end g('abc')", "=deep")) return;
        lua_call(L, 0, 0);
    });
    *static_cast<std::string*>(out) = err.value_or("no error");
    rt::shutdown();
    return nullptr;
}

TEST(LuaGuardStack, AThreadWithASmallStackKeepsItsOwnLimit) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
    pthread_t t;
    std::string result;
    ASSERT_EQ(pthread_create(&t, &attr, run_on_small_stack, &result), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_NE(result.find("stack overflow"), std::string::npos) << result;
}

}  // namespace
}  // namespace qv::test
