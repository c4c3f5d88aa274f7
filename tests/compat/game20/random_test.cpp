// The game's draws and a level script's draws are one stream: the thread's interpreter's own
// generator, seeded as the interpreter seeds it.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>

#include "compat/legacy/random.hpp"
#include "game20_fixture.hpp"
#include "replay.hpp"

namespace qv::test {
namespace {

namespace random = qv::compat::legacy::random;

// 17 significant digits tell any two different doubles apart, and the scripts use the same format,
// so draws can be compared as text. The longest result has 24 characters and fits the buffer.
std::string text(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// The same sequence drawn from a plain interpreter state: g = a game draw, s = a script draw.
std::vector<std::string> plain_sequence(double seed) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::vector<std::string> out;
    // Each round makes six draws, 18 in all. The empty interval (6, 4) has to return a number
    // here, since an error would fail the call below.
    const char* code = R"(
        local seed = ...
        math.randomseed(seed)
        local out = {}
        local function add(x) out[#out + 1] = string.format("%.17g", x) end
        for i = 1, 3 do
            add(math.random())          -- game: fraction
            add(math.random(1, 6))      -- script
            add(math.random(3, 7))      -- game: side count
            add(math.random())          -- script
            add(math.random(6, 4))      -- script: an empty interval
            add(math.random(1, 6))      -- game
        end
        return table.concat(out, " ")
    )";
    EXPECT_EQ(luaL_loadstring(L, code), 0);
    lua_pushnumber(L, seed);
    EXPECT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    // Copied into a string before lua_close, which frees the text that lua_tostring points to.
    std::string all = lua_tostring(L, -1);
    lua_close(L);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(' ', start);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class Random20 : public Game20Test {};

// If the game and the script had separate generators, or one of them made an extra draw, each
// later number would differ from the plain state's.
TEST_F(Random20, GameAndScriptDrawsInterleaveAsOneStreamOfAPlainState) {
    level("draws", R"(
        function a() u_log("draw " .. string.format("%.17g", math.random())) end
        function b() u_log("draw " .. string.format("%.17g", math.random(1, 6))) end
        function c() u_log("draw " .. string.format("%.17g", math.random(6, 4))) end
        function reseed(s) math.randomseed(s) end
    )");
    // The fraction in 1.5 and the size of 1.7e14, which is beyond 32 bits, would show a seed that
    // was cut to an integer on its way.
    for (double seed : {0.0, 1.0, 1.5, 1.7e14}) {
        SCOPED_TRACE(seed);
        start("draws");
        lines.clear();
        std::vector<std::string> got;
        // Runs one script function and takes its number from the newest log line, after the 10
        // characters of "Lua: draw ". A failed ASSERT leaves only this lambda.
        auto script = [&](const char* fn) {
            game->runtime().run_fn_if_exists(fn);
            auto drawn = with("Lua: draw ");
            ASSERT_FALSE(drawn.empty());
            got.push_back(drawn.back().substr(10));
        };
        // Seeded by the game, then by the script (through the gate, which passes it unchanged).
        for (int pass = 0; pass < 2; ++pass) {
            got.clear();
            lines.clear();
            if (pass == 0) random::seed(seed);
            else game->runtime().run_fn_if_exists("reseed", seed);
            // The order must match the loop in plain_sequence: fraction, (1, 6), (3, 7), fraction,
            // (6, 4), (1, 6).
            for (int i = 0; i < 3; ++i) {
                got.push_back(text(random::fraction()));
                script("b");
                got.push_back(text(random::integer(3, 7)));
                script("a");
                script("c");
                got.push_back(text(random::integer(1, 6)));
            }
            EXPECT_EQ(got, plain_sequence(seed));
        }
    }
}

// A seed set by a script has to be recorded like the game's own, or a replay could not repeat the
// draws that follow it.
TEST_F(Random20, AScriptSeedPassesTheInputGate) {
    level("seeded", R"(
        function onInit() math.randomseed(1.5) u_log("after " .. string.format("%.17g", math.random())) end
        function bad() math.randomseed() end
    )");
    auto replay = std::make_shared<replay::Replay>();
    replay->data = platform::Value::table();
    replay->data.set("seeds", platform::Value::table());
    // Recording is set up before the start because the game seeds during it, and onInit reseeds in
    // the same call.
    qv::input::set_replay(replay);
    qv::input::record_start();
    start("seeded");
    qv::input::record_stop();
    const auto& seeds = replay->data.get("seeds").as_table().array;
    ASSERT_EQ(seeds.size(), 2u) << "the start's seed and the script's";
    EXPECT_EQ(seeds[1].as_number(), 1.5);
    const auto after = with("Lua: after ");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].substr(11), plain_sequence(1.5)[0]);

    // The bad call is logged as a script error with Lua's own wording, and does not throw into the
    // test.
    game->runtime().run_fn_if_exists("bad");
    const auto errors = with("Error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("bad argument #1 to 'randomseed' (number expected, got no value)"), std::string::npos)
        << errors[0];
}

}  // namespace
}  // namespace qv::test
