// The 2.1 level-script families as a level script sees them: accessors and their rounding, the
// level, style, audio, timeline, wall, utility, custom timeline and custom wall functions, their
// reports and aliases.
#include <cmath>

#include "compat/numeric.hpp"
#include "compat/game21/game_fixture.hpp"
#include "compat/game21/lua_runtime/utility.hpp"
#include "compat/music.hpp"
#include "config.hpp"

namespace qv::test {
namespace {

using platform::Value;
using qv::compat::numeric::float_round;

// Adds to the game fixture a style whose id "5" looks like a number and a level whose onCursorSwap
// counts its calls in the Lua global `swaps`, nil until the first call. SetUp only writes the
// pack; each test calls start_level() itself, so it can change the game before the level runs, as
// the preview test does.
class Game21Script : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        pack.write("Styles/five.json", R"({"id": "5", "hue_increment": 9})");
        pack.level("l", "function onCursorSwap() swaps = (swaps or 0) + 1 end");
    }
    void start_level() { start("l"); }
    // Keeps the first line of each report, so expected texts need not hold the stack traceback. A
    // report without a line break stays whole, because find() then gives npos and substr() takes
    // everything.
    std::vector<std::string> error_texts() const {
        std::vector<std::string> out;
        for (const auto& e : errors()) out.push_back(e.substr(0, e.find('\n')));
        return out;
    }
};

// Each setter and getter pair sits in a function called on the spot, since eval() takes one
// expression. All cases share one level, so values set by one case are still there for the next.
TEST_F(Game21Script, AccessorsRoundNumbersAndKeepFlags) {
    start_level();
    struct Case {
        const char* code;
        Value expected;
    } cases[] = {
        {"(function() l_setSpeedMult(1.5, 0.1) return l_getSpeedMult() end)()", Value(float_round(0.1))},
        {"(function() l_setSpeedMult('2') return l_getSpeedMult() end)()", Value(0.0)},
        {"(function() l_setSpeedMult(nil) return l_getSpeedMult(1, 2, 3) end)()", Value(0.0)},
        {"(function() l_setSides(2) return l_getSides() end)()", Value(2.0)},
        {"(function() l_setSwapEnabled(1) return l_getSwapEnabled() end)()", Value(1.0)},
        {"(function() l_setRotation(370.5) return l_getRotation() end)()", Value(370.5)},
        {"(function() s_setHueIncrement(0.3) return s_getHueInc() end)()", Value(float_round(0.3))},
        {"(function() l_setShowPlayerTrail(false) return l_getShowPlayerTrail() end)()", Value(false)},
        {"l_getOfficial()", Value(true)},
        {"l_getLevelTime()", Value(0.0)},
        {"u_getWidth() .. 'x' .. u_getHeight()", Value("1024x768")},
        {"u_getVersionMajor() .. u_getVersionMinor() .. u_getVersionMicro() .. u_getVersionString()", Value("217" "2.1.7")},
        {"u_inMenu()", Value(false)},
        {"u_isHeadless()", Value(false)},
        {"u_getDifficultyMult()", Value(1.0)},
        {"m_messageAdd == e_messageAdd and u_kill == t_kill and u_eventKill == e_kill and e_eventWaitS == e_waitS "
         "and u_playSound == a_playSound and m_clearMessages == e_clearMessages",
         Value(true)},
    };
    // Traced through the speed cases: with (1.5, 0.1) the last argument wins and comes back
    // rounded to float precision, while the string '2' and nil both end as 0. Surplus arguments to
    // a getter are ignored.
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // Two arguments again: the last one, true, is what counts for the flag's setter, yet the
    // stored flag is checked below through the level status rather than through a getter.
    run("l_enableRndSideChanges(false, true)");
    EXPECT_EQ(rec().level_status.rnd_side_changes_enabled, Value(false));
    run("l_setBeatPulse(1)");
    // Written behind the script's back after l_setBeatPulse(1): the getter has to report this live
    // status value, 0.1 rounded to a float, and not the 1 passed to the setter.
    rec().status.beat_pulse = 0.1;
    EXPECT_EQ(eval("l_getBeatPulse()"), Value(float_round(0.1)));
    EXPECT_TRUE(errors().empty());
    // No argument at all is an error, unlike an explicit nil, which the table above shows becoming
    // 0. The errors() check has to come before this call.
    run("l_setSpeedMult()");
    ASSERT_EQ(lines.size() > 0, true);
    EXPECT_NE(lines.back().text.find("too few arguments"), std::string::npos);
}

TEST_F(Game21Script, ReportsOfTheFamilies) {
    start_level();
    run(R"(
        s_setStyle("nope")
        a_setMusic("gone")
        ok = u_isKeyPressed(101)
        steam_unlockAchievement("a1")
        l_overrideScore("not_there")
    )");
    // The order matters, since the vector is compared as a whole: one report per call, and no
    // failing call stops the ones after it in the same chunk.
    EXPECT_EQ(error_texts(), (std::vector<std::string>{
                                 "Error: Trying to load an invalid style 'nope'",
                                 "Error: Music with id 'gone' doesn't exist!",
                                 "Error: Could not find key with sfml keycode '101'!",
                                 "Error: Attempt to unlock steam achievement 'a1' in compat mode",
                                 "Error: Score override must be a number value",
                             }));
    // An unknown key code gives the script a plain false besides its report, so the assignment
    // still happens.
    EXPECT_EQ(global("ok"), Value(false));
    // The overwritten flag is set even though the named variable does not exist and the call was
    // reported.
    EXPECT_TRUE(rec().level_status.score_overwritten);
}

TEST_F(Game21Script, StyleAndAudioFunctions) {
    start_level();
    // The number 5 has to find the style whose id is the string "5"; the hue increment 9 read back
    // is the one from five.json.
    run("s_setStyle(5)");
    EXPECT_EQ(eval("s_getHueInc()"), Value(9.0));
    run("a_setMusicSegment('m', 0)");
    ASSERT_TRUE(compat::music::segment().has_value());
    EXPECT_EQ(compat::music::segment()->beat_pulse_delay_offset, 3);
    run("a_overrideBeepSound('x.ogg') a_overrideDeathSound('d.ogg')");
    // Sound overrides are stored with the pack id and an underscore in front, so 'x.ogg' becomes
    // "<pack id>_x.ogg".
    EXPECT_EQ(rec().level_status.beep_sound, pack.pack_id + "_x.ogg");
    EXPECT_EQ(rec().level_status.death_sound, pack.pack_id + "_d.ogg");
    run("a_setMusicPitch(2)");
    EXPECT_EQ(game->refresh_music_pitch(), 2);
    EXPECT_EQ(eval("select"), Value());  // the sandbox has no select
    // A nil index is accepted without a report, and the result function returns four values;
    // checking the fourth shows that none was dropped.
    run("s_setCapColorByIndex(nil) r, g, b, a = s_getCapColorResult()");
    EXPECT_TRUE(global("a").is_number());
    EXPECT_TRUE(errors().empty());
}

// Checks ranges rather than exact draws, then shows that math.random is built on u_rndSwitch.
TEST_F(Game21Script, RandomFunctionsDrawFromTheSimulationGenerator) {
    start_level();
    run("seed = u_getAttemptRandomSeed()");
    EXPECT_TRUE(global("seed").is_number());
    for (int i = 0; i < 50; ++i) {
        // Integer draws include both bounds: one argument n gives 1 to n, two give the first to
        // the second. Without arguments the result lies in [0, 1), with 1 itself excluded.
        const double v = eval("math.random(3)").as_number();
        EXPECT_TRUE(v == 1 || v == 2 || v == 3) << v;
        const double w = eval("math.random(5, 7)").as_number();
        EXPECT_TRUE(w >= 5 && w <= 7 && std::floor(w) == w) << w;
        const double r = eval("math.random()").as_number();
        EXPECT_TRUE(r >= 0 && r < 1) << r;
    }
    // 9 is no known mode, and the answer is then 0 rather than an error.
    EXPECT_EQ(eval("u_rndSwitch(9, 1, 2)"), Value(0.0));
    EXPECT_EQ(eval("u_rndInt(9, 4, 4)"), Value(4.0));  // only the last two count
    // Replacing the global changes math.random at once, so it looks the function up on each call.
    // The fake result encodes the arguments: math.random(3) gives 1 * 100 + 3 = 103, so mode 1
    // with upper bound 3; math.random(3, 4) gives 2 * 100 + 4 = 204, so mode 2.
    run("function u_rndSwitch(m, a, b) return m * 100 + b end");
    EXPECT_EQ(eval("math.random(3)"), Value(103.0));
    EXPECT_EQ(eval("math.random(3, 4)"), Value(204.0));
    EXPECT_TRUE(eval("math.randomseed").is_nil());
}

// A failing step must not stop its timeline: the steps queued behind the raised error and behind
// the bad wall still have to run.
TEST_F(Game21Script, TimelineStepsRunUnderTheErrorReporter) {
    start_level();
    run(R"lua(
        e_eval("error('boom')")
        e_eval("after_event = true")
        t_eval("this is not lua")
        w_wall(nil, 40)
        t_eval("after_wall = true")
    )lua");
    tick(30);
    EXPECT_EQ(global("after_event"), Value(true));
    EXPECT_EQ(global("after_wall"), Value(true));
    // Three steps fail but errors() holds two entries: the raised 'boom' and the wall with a nil
    // side. The text that does not parse as Lua adds none here.
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_NE(errors()[0].find("boom"), std::string::npos);
    EXPECT_NE(errors()[1].find("wall side"), std::string::npos);
    EXPECT_TRUE(rec().walls.empty());
}

// The multiplier change is itself a timeline step between the two walls, so it must affect only
// the second: 1.5 * 2 = 3, while the first keeps speed 1.
TEST_F(Game21Script, WallsSpawnWithTheValuesOfTheirMoment) {
    start_level();
    run("w_wall(0, 40) t_eval('l_setSpeedMult(2)') w_wallAdj(1, 40, 1.5)");
    tick(24);
    ASSERT_EQ(rec().walls.iter().size(), 2u);
    EXPECT_DOUBLE_EQ(rec().walls.iter()[0].speed, 1);  // speed mult 1 at its spawn
    EXPECT_DOUBLE_EQ(rec().walls.iter()[1].speed, 1.5 * 2);
}

TEST_F(Game21Script, UtilityFunctionsActOnTheGame) {
    start_level();
    // The fixture holds the game's "focus" input, not a key. Code 38 is the left shift in the key
    // table tested below and reads as held; code 0, the letter a, does not.
    keys.held = {"focus"};
    EXPECT_EQ(eval("u_isKeyPressed(38)"), Value(true));
    EXPECT_EQ(eval("u_isKeyPressed(0)"), Value(false));
    run("u_haltTime(30)");
    EXPECT_TRUE(rec().status.is_time_paused());
    run("u_setFlashEffect(true) u_setFlashColor(1, 2, 3)");
    // The boolean true counts as the number 1. nil has no such reading and raises an arithmetic
    // error further down, logged as the last line.
    EXPECT_EQ(rec().status.flash_effect, 1);
    EXPECT_EQ(rec().flash_color[0], 1);
    EXPECT_EQ(rec().flash_color[2], 3);
    run("u_setFlashEffect(nil)");
    EXPECT_NE(lines.back().text.find("arithmetic"), std::string::npos);
    // The getter returns the multiplier already limited: 3 is set, the maximum is 2, so 2 comes
    // back.
    run("l_setDelayMult(3) l_setDelayMax(2) capped = u_getDelayMultDM()");
    EXPECT_EQ(global("capped"), Value(2.0));
    run("u_forceIncrement()");
    EXPECT_EQ(rec().level_status.current_increments, 0);
    run("u_swapPlayer(false)");
    // Counted by the level's onCursorSwap, so the swap has called the script hook exactly once.
    EXPECT_EQ(global("swaps"), Value(1.0));
    run("u_setPlayerAngle(1.5)");
    EXPECT_EQ(rec().player.get_player_angle(), 1.5);
    run("u_setPlayerAngle(nil)");
    EXPECT_EQ(rec().player.get_player_angle(), 0);
    run("u_log('hello')");
    EXPECT_EQ(lines.back().module, g21::lua_runtime::utility::logger_name);
    EXPECT_EQ(lines.back().text, "[lua] hello");
    // Placed directly, without a timeline, so that u_clearWalls has something to remove.
    rec().walls.wall(rec().level_status, 1, 1, Value(0.0), Value(0.0), Value(40.0));
    run("u_clearWalls()");
    EXPECT_TRUE(rec().walls.empty());
}

// The names are not unique: codes 56 and 68 both give "-", so a name cannot be turned back into
// one code.
TEST_F(Game21Script, KeyCodeTable) {
    struct Case {
        double code;
        const char* name;
    } cases[] = {{0, "a"}, {25, "z"}, {26, "0"}, {36, "escape"}, {38, "lshift"}, {46, "("}, {47, ")"},
                 {53, "\\"}, {54, "~"}, {56, "-"}, {57, "space"}, {67, "+"}, {68, "-"}, {70, "/"},
                 {71, "left"}, {74, "down"}, {75, "kp0"}, {85, "f1"}, {99, "f15"}, {100, "pause"}};
    for (const auto& c : cases) EXPECT_EQ(g21::lua_runtime::utility::key_name(c.code), c.name) << c.code;
    // Valid codes are the whole numbers up to 100. A fraction is refused instead of being rounded,
    // and NaN, which fails every ordered comparison, must be refused too.
    for (double bad : {-1.0, 101.0, 3.5, std::nan("")}) EXPECT_FALSE(g21::lua_runtime::utility::key_name(bad)) << bad;
}

TEST_F(Game21Script, PlayerAngleIsHiddenInPreviewExceptFromGetPlayerSide) {
    // Set before the level starts, so the whole run is in preview.
    game->preview_mode = true;
    start_level();
    EXPECT_TRUE(std::isnan(eval("u_getPlayerAngle()").as_number()));
    // The exemption depends on the name the function is called by, not on the function: the same
    // getPlayerSide reached through the field `f` gets NaN like any other caller.
    run("function getPlayerSide() return u_getPlayerAngle() end local t = {f = getPlayerSide} angle = t.f()");
    EXPECT_TRUE(std::isnan(global("angle").as_number()));  // called as the field `f`
    EXPECT_FALSE(std::isnan(eval("getPlayerSide()").as_number()));
    // A local function of that name is exempt as well. Its result goes through the local `a`
    // because `return getPlayerSide()` would be a tail call, for which Lua keeps no caller-side
    // name.
    EXPECT_FALSE(std::isnan(eval("(function() local function getPlayerSide() return u_getPlayerAngle() end local a = getPlayerSide() return a end)()").as_number()));
}

TEST_F(Game21Script, CustomTimelinesAndCustomWalls) {
    start_level();
    EXPECT_EQ(eval("ct_create()"), Value(1.0));
    EXPECT_EQ(eval("ct_create()"), Value(2.0));
    // A nil handle is accepted and its step runs on the first tick. The wait on timeline 2 holds
    // back only that timeline, so on_two is still nil then and set after 8 more ticks.
    run("ct_eval(nil, 'on_one = true') ct_wait(2, 1) ct_eval(2, 'on_two = true')");
    // Only handles 1 and 2 were handed out, so 3 is the first invalid one.
    run("ct_wait(3, 1)");
    EXPECT_NE(lines.back().text.find("Invalid custom timeline '3'"), std::string::npos);
    tick();
    EXPECT_EQ(global("on_one"), Value(true));
    EXPECT_TRUE(global("on_two").is_nil());
    tick(8);
    EXPECT_EQ(global("on_two"), Value(true));

    run(R"(
        h = cw_createDeadly()
        cw_setVertexPos4(h, 1, 2, 3, 4, 5, 6, 7, 8)
        x0, y0, x1, y1, x2, y2, x3, y3 = cw_getVertexPos4(h)
        deadly = cw_getDeadly(h)
        missing = cw_getDeadly(h + 50)
    )");
    EXPECT_EQ(global("x0"), Value(1.0));
    EXPECT_EQ(global("y3"), Value(8.0));
    EXPECT_EQ(global("deadly"), Value(true));
    EXPECT_TRUE(global("missing").is_nil());

    // Plain numbers and the other argument kinds give the same shapes and the same complaints.
    run(R"(
        cw_setVertexPos4(h, 1, 2, '3', 4, 5, 6, 7)
        a0, b0, a1, b1, a2, b2, a3, b3 = cw_getVertexPos4(h)
    )");
    // The string '3' is converted to a number. The call passes only seven coordinates, so they
    // fill a0 to a3 and the last one, b3, becomes 0.
    EXPECT_EQ(global("a1"), Value(3.0));
    EXPECT_EQ(global("b3"), Value(0.0));
    // A fractional handle is invalid and not cut down to h, and a handle past the created walls is
    // refused the same way. Clearing the log first keeps back() from matching the previous call's
    // complaint.
    for (const char* call : {"cw_setVertexPos4(h + 0.5, 1, 2, 3, 4, 5, 6, 7, 8)", "cw_setVertexPos4(h + 50, 1, 2, 3, 4, 5, 6, 7, 8)"}) {
        lines.clear();
        run(call);
        ASSERT_FALSE(lines.empty()) << call;
        EXPECT_NE(lines.back().text.find("Trying to access invalid cw handle"), std::string::npos) << call;
    }
    run("a0, b0, a1 = cw_getVertexPos4(h)");
    EXPECT_EQ(global("a1"), Value(3.0));  // left as it was
}

TEST_F(Game21Script, ClearingMessagesKeepsTheShownText) {
    start_level();
    run("e_messageAddImportant('one', 600) e_messageAddImportant('two', 60)");
    tick();
    EXPECT_EQ(rec().message_text, "ONE");
    run("e_clearMessages()");
    // Clearing empties the queue but leaves the text on screen: 'two' never takes its place, and
    // "ONE" is still there after all these ticks.
    tick(2400);
    EXPECT_EQ(rec().message_text, "ONE");
}

}  // namespace
}  // namespace qv::test
