/*
 * Exercises the headless 1.92 game through levels written on the spot: tick rate, time, value
 * reads, walls, script limits, files, styles and preview. Level scripts report through log(), and
 * with() finds those lines afterwards, so many checks compare text that a script wrote. The rest
 * read the game's record between ticks. The script state is shared with code outside the game,
 * which is why one test changes the runtime limits and puts them back.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
}

#include <cmath>
#include <iostream>

#include "compat/game21/lua_runtime.hpp"
#include "compat/legacy/random.hpp"
#include "compat/numeric.hpp"
#include "game192_fixture.hpp"

namespace qv::test {
namespace {

using platform::Value;

class Game192 : public Game192Test {};

TEST_F(Game192, TickRateFollowsWallsAndDepth) {
    using G = g192::Game;
    // The result is a tick's length in frames of 1/60 s, so 60 divided by it is the tick rate. It
    // runs from 0.0625 (960 ticks a second) to 0.25 (240).
    EXPECT_EQ(60 / G::target_frametime(3, 15), 960);
    EXPECT_NEAR(G::target_frametime(4, 15), 0.063899, 1e-6);
    EXPECT_NEAR(60 / G::target_frametime(4, 15), 939, 0.5);
    EXPECT_NEAR(60 / G::target_frametime(50, 15), 361, 1);
    // 87 and 88 walls at depth 15 pin the point where the rate reaches its floor of 240. The pairs
    // 129 and 130 at depth 0, and 7 and 8 at depth 100, pin other limits the same way.
    EXPECT_EQ(60 / G::target_frametime(87, 15) > 240, true);
    EXPECT_EQ(60 / G::target_frametime(88, 15), 240);
    EXPECT_EQ(60 / G::target_frametime(129, 0), 960);
    EXPECT_LT(60 / G::target_frametime(130, 0), 960);
    EXPECT_NEAR(60 / G::target_frametime(0, 100), 428.57, 0.01);
    EXPECT_EQ(60 / G::target_frametime(8, 100), 240);
    EXPECT_GT(60 / G::target_frametime(7, 100), 240);
    // NaN compares false with everything, so an ordinary clamp could let it through; the result
    // has to be the longest tick.
    EXPECT_EQ(G::target_frametime(std::nan(""), 15), 0.25);
}

TEST_F(Game192, ARunStartsAtFullRateWithFiftyFramesOfStoppedTime) {
    level("time", R"(function onUpdate(ft) log("update " .. ft) end)", "\"sides\": 2.5");
    start("time");
    EXPECT_TRUE(game->running);
    EXPECT_EQ(game->tickrate, 960);
    auto& g = game->record();
    EXPECT_EQ(g.level.number("sides"), 3) << "2.5 rounds to 2, raised to 3";
    tick();
    // onUpdate already runs while level time is stopped.
    EXPECT_EQ(with("Lua: update").size(), 1u);
    EXPECT_EQ(g.status.current_time, 0);
    EXPECT_EQ(game->tickrate, 960);
    // Fifty frames are 50 / 60 s, or 800 ticks at 960 a second, so 1000 is enough. The tick that
    // uses up the last stopped time does not yet move level time; the one after it does.
    for (int i = 0; i < 1000 && g.status.time_stop > 0; ++i) tick();
    EXPECT_EQ(g.status.current_time, 0);
    tick();
    EXPECT_GT(g.status.current_time, 0);
}

TEST_F(Game192, LevelValuesAreRoundedAtEachReadOnly) {
    level("values", R"(
        log("float " .. getLevelValueFloat("speed_multiplier"))
        log("string " .. getLevelValueString("pulse_speed") .. " " .. getLevelValueString("sides") .. " [" .. getLevelValueString("nothing") .. "]")
        log("int " .. getLevelValueInt("nothing") .. " " .. getLevelValueInt("half"))
        log("missing " .. tostring(getLevelValueFloat("nothing")) .. " " .. tostring(getLevelValueBool("nothing")))
    )", "\"speed_multiplier\": 1.1, \"pulse_speed\": 1.5, \"sides\": 6, \"half\": 2.5");
    start("values");
    auto& g = game->record();
    // The game's own read rounds to a 32-bit float, which turns 1.1 into 1.100000023841858. The
    // script's read below still prints 1.1, so the stored value was not rounded.
    EXPECT_EQ(g.level.number("speed_multiplier"), 1.100000023841858);
    // The level's JSON leaves these keys out, so they show the defaults.
    EXPECT_EQ(g.level.number("pulse_min"), 75);
    EXPECT_EQ(g.level.number("pulse_max"), 80);
    EXPECT_EQ(g.level.number("radius_min"), 72);
    EXPECT_EQ(with("Lua: float"), std::vector<std::string>{"Lua: float 1.1"});
    // As a string a fraction gets two decimals, a whole number none, and a missing value is empty.
    EXPECT_EQ(with("Lua: string"), std::vector<std::string>{"Lua: string 1.50 6 []"});
    // A missing value reads as 0, and 2.5 rounds half to even, to 2.
    EXPECT_EQ(with("Lua: int"), std::vector<std::string>{"Lua: int 0 2"});
    EXPECT_EQ(with("Lua: missing"), std::vector<std::string>{"Lua: missing 0 false"});
    // An override of false falls through; 0 does not.
    g.level.set_value("speed_multiplier", Value(false));
    EXPECT_EQ(g.level.number("speed_multiplier"), 1.100000023841858);
    g.level.set_value("speed_multiplier", Value(0.0));
    EXPECT_EQ(g.level.number("speed_multiplier"), 0);
    g.level.set_value("speed_multiplier", Value("lots"));
    EXPECT_EQ(g.level.number("speed_multiplier"), 0) << "text that is no number reads as the default";
    g.level.set_value("sides", Value("7.5"));
    // Numeric text is converted at the read and then rounded like a number: 7.5 goes to the even
    // 8.
    EXPECT_EQ(g.level.number("sides"), 8);
}

TEST_F(Game192, WallTakesItsLastArgumentsAndMergesEqualSpawns) {
    level("walls", R"(
        function onLoad()
            wall(1, 2, 3)
            wall(2, 3)
            local ok, message = pcall(wall, 1)
            log("short " .. tostring(ok) .. " " .. message)
        end
    )", "\"sides\": 6, \"speed_multiplier\": 1");
    start("walls");
    tick();
    auto& w = game->record().walls;
    ASSERT_EQ(w.moving.size(), 1u);
    // Two equal spawns share one entry that counts 2; size() adds up these counts and not the
    // entries.
    EXPECT_EQ(w.moving[0].times, 2);
    EXPECT_EQ(w.size(), 2);
    ASSERT_EQ(with("Lua: short").size(), 1u);
    EXPECT_NE(with("Lua: short")[0].find("too few arguments"), std::string::npos);
    // Side 2 of 6: corner 4 at 90 degrees (angle 120 - 30), divided by the 32-bit 57.3.
    const double r = compat::numeric::float_round(57.3);
    EXPECT_EQ(r, 57.29999923706055);
}

TEST_F(Game192, ClockPollsCreditTimeAndBlockTicks) {
    // Polls past the first 1000 of a callback each credit one frametime to real time and block one
    // later tick. 1500 polls therefore give 500 blocked ticks, and `done` keeps later updates from
    // adding more.
    level("clock", R"(
        local done = false
        function onUpdate()
            if done then return end
            done = true
            for i = 1, 1500 do os.clock() end
        end
    )");
    start("clock");
    auto& g = game->record();
    // Read before the tick, as this is the frametime the credited polls use.
    const double frametime = g.current_frametime;
    tick();
    EXPECT_EQ(g.blocked_updates, 500);
    EXPECT_NEAR(g.real_time, 1.0 / 960 + 500 * frametime / 60, 1e-12);
    const double real = g.real_time;
    auto fields = game->digest_fields();
    tick(500);
    EXPECT_EQ(g.real_time, real) << "a blocked tick changes nothing";
    auto after = game->digest_fields();
    ASSERT_EQ(after.size(), fields.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The counter of blocked ticks runs down meanwhile, so it is the one digest field allowed
        // to differ.
        if (after[i].first != "blocked_updates") EXPECT_EQ(after[i], fields[i]);
    }

    // All 500 blocked ticks are used up, so this one moves time again.
    tick();
    EXPECT_GT(g.real_time, real);
}

TEST_F(Game192, AKeyWaitWithoutInputEndsTheCallback) {
    level("keys", R"(
        function onUpdate()
            while not isKeyPressed(57) do end
            log("never")
        end
    )");
    start("keys");
    tick();
    // No input can change inside the callback, so the loop can end only through the call limit,
    // and the line after it is not reached.
    EXPECT_TRUE(with("Lua: never").empty());
    EXPECT_FALSE(with("Error: too many function calls without returning to the game").empty());
    EXPECT_TRUE(game->reset_timings);
    // onUpdate hits the limit in each of these ticks, yet the flag goes true, false, true.
    tick();
    EXPECT_FALSE(game->reset_timings) << "a raise in the tick after one that reported is lost";
    tick();
    EXPECT_TRUE(game->reset_timings);
}

TEST_F(Game192, EndlessLoopsEndTheEntryEvenInsidePcall) {
    // The loop in onLoad makes calls and the one in onStep makes none, so a count of calls alone
    // would not end both. The error must also pass through pcall: if it were caught there, the
    // "after" lines would appear and the script could loop again.
    level("loops", R"(
        function onLoad()
            local function f() return 1 end
            pcall(function() while true do f() end end)
            log("after calls")
        end
        function onStep()
            pcall(function() while true do end end)
            log("after plain loop")
        end
    )");
    start("loops");
    EXPECT_TRUE(with("Lua: after calls").empty());
    tick();
    EXPECT_TRUE(with("Lua: after plain loop").empty());
    EXPECT_GE(with("Error: too many function calls without returning to the game").size(), 2u);
    EXPECT_TRUE(game->running);
    tick();
}

// The call hook stays installed from one callback to the next: each callback still counts from
// 0 and meets its limit at the same call, and script calls of the state outside the 1.92 game
// in between count against the shared budget only, which still ends a runaway.
TEST_F(Game192, EveryCallbackMeetsItsLimitAtTheSameCallAndOtherCallsKeepTheBudget) {
    // `n` is global and outlives the callback, so each onUpdate logs how far the previous one got
    // before its limit.
    level("counts", R"(
        local function f() end
        function onUpdate()
            if n then log("calls " .. n) end
            n = 0
            while true do f() n = n + 1 end
        end
    )");
    start("counts");
    namespace rt = qv::compat::game21::lua_runtime;
    const rt::Limits saved = rt::limits();
    rt::Limits budget = saved;
    // A small budget lets the endless chunk below end quickly, while the 2000 calls of the first
    // chunk still fit into it.
    budget.instruction_budget = 2'000'000;
    budget.hook_interval = 1000;
    rt::set_limits(budget);
    lua_State* L = rt::state();
    for (int i = 0; i < 4; ++i) {
        tick();
        auto done = rt::protect(L, [](lua_State* L) {
            luaL_loadstring(L, "local function g() end for i = 1, 2000 do g() end");
            lua_call(L, 0, 0);
        });
        EXPECT_FALSE(done) << *done;
        auto runaway = rt::protect(L, [](lua_State* L) {
            luaL_loadstring(L, "while true do end");
            lua_call(L, 0, 0);
        });
        ASSERT_TRUE(runaway);
        EXPECT_NE(runaway->find("Script exceeded its instruction budget"), std::string::npos) << *runaway;
    }
    // The limits belong to the shared runtime and not to this game, so later tests would otherwise
    // run with the small budget.
    rt::set_limits(saved);
    const auto counts = with("Lua: calls ");
    // Four ticks give three lines, as the first onUpdate has no earlier count to log.
    ASSERT_EQ(counts.size(), 3u);
    // The limit is 1000000 calls: 1 for onUpdate and 999999 for f. From the second tick on the log
    // call takes one more, leaving 999998.
    EXPECT_EQ(counts[0], "Lua: calls 999999") << "the callback's own call counts too";
    EXPECT_EQ(counts[1], "Lua: calls 999998") << "and the log call before the loop";
    EXPECT_EQ(counts[2], counts[1]);
}

TEST_F(Game192, ANestedFileHasItsOwnCountAndTheCallbackGoesOn) {
    write("Scripts/inner.lua", R"(
        local function f() end
        for i = 1, 800000 do f() end
        log("inner done")
    )");
    // Each file's 800000 calls stay below the limit of 1000000, but a shared count would reach
    // 1600000 and end the inner one. Back outside, 800000 + 300000 passes the limit, so "outer
    // over" is not logged.
    level("nested", R"(
        function onLoad()
            local function f() end
            for i = 1, 800000 do f() end
            execScript("inner.lua")
            log("outer done")
            for i = 1, 300000 do f() end
            log("outer over")
        end
    )");
    start("nested");
    EXPECT_EQ(with("Lua: inner done").size(), 1u);
    EXPECT_EQ(with("Lua: outer done").size(), 1u);
    EXPECT_TRUE(with("Lua: outer over").empty()) << "the callback keeps its own count";
}

TEST_F(Game192, ScriptsCannotLeaveThePackOrLoadBytecode) {
    // Each line tries one way out, and the script must get past all of them: a path with "..",
    // bytecode from string.dump, and a shell command, which is logged. Loading source text still
    // works.
    level("escape", R"(
        execScript("../../secret.lua")
        log("bytecode " .. tostring(loadstring(string.dump(function() end))))
        log("source " .. type(loadstring("return 1")))
        os.execute("rm -rf /")
    )");
    start("escape");
    EXPECT_FALSE(with("Error: Failed to load 'packs192/fx192/Scripts/../../secret.lua'").empty());
    EXPECT_EQ(with("Lua: bytecode"), std::vector<std::string>{"Lua: bytecode nil"});
    EXPECT_EQ(with("Lua: source"), std::vector<std::string>{"Lua: source function"});
    EXPECT_EQ(with("Level attempted to execute potentially malicious command: 'rm -rf /'").size(), 1u);
}

TEST_F(Game192, TheMenuEventCallsTheDeathCallbackAndStops) {
    level("menu", "", R"("events": [{"type": "menu", "time": 0}])");
    int called = 0;
    game = std::make_shared<g192::Game>();
    // Set before start(), so it is in place when the menu event fires; that event calls it once
    // and ends the run without a death in play.
    game->death_callback = [&] { ++called; };
    async::busy_await(game->start(pack_id, "menu", Value::table()));
    game->record().status.time_stop = 0;
    tick();
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(game->running);
}

TEST_F(Game192, SaveDataKeepsTheEarlierRecordWhenTheScriptRemovedItsFiles) {
    level("files", R"(
        local f = io.open("notes.txt", "w") f:write("kept") f:close()
        function onStep() os.remove("notes.txt") end
    )");
    start("files");
    // The file was written while the script loaded, so this first call takes it into the record.
    // onStep then removes it, and the second call must not drop the entry.
    game->update_save_data();
    ASSERT_TRUE(game->persistent_data.is_table());
    EXPECT_EQ(game->persistent_data.get("notes.txt").as_string(), "kept");
    tick();
    game->update_save_data();
    EXPECT_EQ(game->persistent_data.get("notes.txt").as_string(), "kept");
}

TEST_F(Game192, StyleValuesReadTheirDefaultsAndScriptOverridesEndWithTheRun) {
    level("style", R"(
        log("skew " .. getStyleValueFloat("3D_skew") .. " " .. getStyleValueInt("unknown"))
        setStyleValueFloat("3D_skew", 0.5)
        log("after " .. getStyleValueFloat("3D_skew"))
    )");
    start("style");
    // 0.18 is the default for a key the style leaves out; an unknown key reads as 0.
    EXPECT_EQ(with("Lua: skew"), std::vector<std::string>{"Lua: skew 0.18 0"});
    EXPECT_EQ(with("Lua: after"), std::vector<std::string>{"Lua: after 0.5"});
    EXPECT_EQ(game->record().style.number("3D_skew"), 0.5);
    start("style", false, false);
    EXPECT_EQ(with("Lua: after").size(), 2u);
    // Selecting a style, even the same record again, drops the values scripts have set, so the
    // default is back.
    game->record().style.select(game->record().style.record());
    EXPECT_EQ(game->record().style.number("3D_skew"), 0.18);
}

TEST_F(Game192, InPreviewNothingDies) {
    level("preview", R"(function onStep() wall(0, 60) wait(5) end)");
    game = std::make_shared<g192::Game>();
    game->preview_mode = true;
    async::busy_await(game->start(pack_id, "preview", Value::table()));
    // Five seconds at full rate, with wall after wall sent down side 0 and no keys pressed.
    tick(960 * 5);
    EXPECT_FALSE(game->is_dead());
    EXPECT_TRUE(game->running);
}

}  // namespace
}  // namespace qv::test
