/*
 * Runs small Lua levels in a running game and checks what they leave behind: log lines, walls,
 * level status, message text and saved files. A test writes a level with level(), loads it with
 * start(), moves time with tick() and picks log lines by their text using with(). Scripts report
 * through u_log, so most expectations compare strings starting with "Lua: ", while refused or
 * failing calls show up as "Error: " lines or as false from pcall. Ticks are half frames, and the
 * main timeline and onUpdate begin at tick 100, which is why several tests tick that far before
 * they look.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compat/game20/lua_runtime.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "game20_fixture.hpp"

namespace qv::test {
namespace {

namespace vfs = qv::compat::legacy::virtual_filesystem;

class Script20 : public Game20Test {};

TEST_F(Script20, TheSandboxHoldsExactlyItsNames) {
    // The script lists its own globals, so a name that slips in is caught as well as one that goes
    // missing. Sorting is needed because pairs() has no fixed order.
    level("names", R"(
        local names = {}
        for k in pairs(_G) do names[#names + 1] = k end
        table.sort(names)
        u_log(table.concat(names, ","))
        local os_names = {}
        for k in pairs(os) do os_names[#os_names + 1] = k end
        table.sort(os_names)
        u_log(table.concat(os_names, ","))
    )");
    start("names");
    const auto logged = with("Lua: ");
    ASSERT_EQ(logged.size(), 2u);
    // The underscore sorts before lowercase letters, so _G comes first. A function added to the
    // sandbox has to be entered here at its sorted place, and the count below raised with it.
    EXPECT_EQ(logged[0],
              "Lua: _G,assert,coroutine,dofile,e_eventStopTime,e_eventStopTimeS,e_eventWait,"
              "e_eventWaitS,e_eventWaitUntilS,error,getmetatable,io,ipairs,l_addTracked,l_enableRndSideChanges,"
              "l_getDelayMult,l_getRotationSpeed,l_getSides,l_getSpeedMult,l_setBeatPulseDelayMax,"
              "l_setBeatPulseMax,l_setDelayInc,l_setDelayMult,l_setFastSpin,l_setIncEnabled,l_setIncTime,"
              "l_setPulseDelayMax,l_setPulseMax,l_setPulseMin,l_setPulseSpeed,l_setPulseSpeedR,l_setRadiusMin,"
              "l_setRotationSpeed,l_setRotationSpeedInc,l_setRotationSpeedMax,l_setSides,l_setSidesMax,"
              "l_setSidesMin,l_setSpeedInc,l_setSpeedMult,l_setSwapEnabled,l_setTutorialMode,"
              "l_setWallAngleLeft,l_setWallAngleRight,l_setWallSkewLeft,l_setWallSkewRight,load,"
              "m_messageAdd,m_messageAddImportant,math,next,os,pairs,pcall,print,s_getHueInc,s_setHueInc,"
              "s_setPulseInc,setmetatable,string,t_wait,t_waitS,t_waitUntilS,table,tonumber,tostring,type,"
              "u_eventKill,u_execScript,u_forceIncrement,u_getDelayMultDM,u_getDifficultyMult,"
              "u_getSpeedMultDM,u_isFastSpinning,u_isKeyPressed,u_kill,u_log,u_playSound,unpack,w_wall,"
              "w_wallAcc,w_wallAdj,w_wallHModCurveData,w_wallHModSpeedData,xpcall");
    // Of the os table just these four remain; os.getenv or os.exit would appear in this line if
    // they came back.
    EXPECT_EQ(logged[1], "Lua: clock,execute,remove,time");
    int interface = 0;
    for (char c : logged[0]) interface += c == ',';
    // Names are one more than the commas between them: 84 commas make 85 names, and 85 - 23 leaves
    // 62.
    EXPECT_EQ(interface + 1 - 23, 62) << "the interface functions besides the 23 standard names";
}

TEST_F(Script20, RefusedThingsAreScriptErrorsAndLeadToNothingReal) {
    // pcall turns a refusal into the word false, so the level runs on to its last line. select and
    // rawget are absent from the globals, so calling them is a call of nil; the io functions have
    // to raise an error themselves.
    level("refused", R"(
        local function try(name, f) local ok, e = pcall(f) u_log(name .. " " .. tostring(ok)) end
        try("select", function() return select(1, 2) end)
        try("rawget", function() return rawget(_G, "x") end)
        try("popen", function() return io.popen("ls") end)
        try("stdout", function() return io.write("x") end)
        try("flush", function() return io.flush() end)
        u_log("math meta " .. tostring(getmetatable(math)))
        u_log("string meta " .. tostring(getmetatable("")))
        u_log("bytecode " .. tostring(load(string.dump(function() return 1 end))))
        u_log("text " .. tostring(load("return 7")()))
        math.floor = 5
        u_log("own math " .. tostring(math.floor) .. " " .. tostring(math.ceil ~= nil))
        os.execute("rm -rf /")
        u_log("clock " .. os.clock())
    )");
    start("refused");
    const auto logged = with("Lua: ");
    // The metatables read as false, so a script gets no table through which it could change math
    // or strings for others. load() returns nil for dumped bytecode but still compiles text.
    // Overwriting math.floor leaves math.ceil in place, and os.clock() gives exactly 0 while the
    // level loads, which a process clock would hardly do.
    const std::vector<std::string> expected = {
        "Lua: select false", "Lua: rawget false", "Lua: popen false", "Lua: stdout false", "Lua: flush false",
        "Lua: math meta false", "Lua: string meta false", "Lua: bytecode nil", "Lua: text 7",
        "Lua: own math 5 true", "Lua: clock 0",
    };
    EXPECT_EQ(logged, expected);
    // The os.execute call ends as one log line quoting the command, and the script continues after
    // it, as the clock line above proves.
    EXPECT_EQ(with("Level attempted to execute potentially malicious command: 'rm -rf /'").size(), 1u);

    // The next start's math has its floor again.
    level("again", "u_log('floor ' .. type(math.floor))");
    start("again");
    EXPECT_EQ(with("Lua: floor").back(), "Lua: floor function");
}

TEST_F(Script20, ArgumentsFollowTheLastArgumentsRuleAndAreConverted) {
    // Surplus leading arguments are ignored: t_wait(5, 30) waits 30, and w_wall(9, 0, 40) makes a
    // wall on side 0 with thickness 40. The l_ setters act at once, while t_wait and the wall
    // functions queue commands on the main timeline.
    level("args", R"(
        function onInit()
            t_wait(5, 30)
            local ok, e = pcall(t_wait) u_log("t_wait() " .. e)
            w_wall(9, 0, 40)
            l_setSpeedMult("2")
            ok, e = pcall(l_setSpeedMult, {}) u_log("table " .. e)
            l_setSides(7.5) u_log("sides " .. l_getSides())
            l_setSides(6.5) u_log("sides " .. l_getSides())
            l_setSides(nil) u_log("sides " .. l_getSides())
            l_setSidesMin("0x10")
            w_wallAdj(0, 40, 0.1)
        end
    )");
    start("args");
    auto& g = game->record();
    const auto& main = g.main_timeline.commands();
    // The three commands are the wait and the two walls; the t_wait() that raised an error must
    // not leave a half-made command behind.
    ASSERT_EQ(main.size(), 3u) << "t_wait() and nothing else failed";
    EXPECT_EQ(main[0].time, 30);
    EXPECT_TRUE(with("Error: ").empty());
    const auto t_wait = with("Lua: t_wait() ");
    ASSERT_EQ(t_wait.size(), 1u);
    EXPECT_NE(t_wait[0].find("too few arguments"), std::string::npos) << t_wait[0];
    const auto table = with("Lua: table ");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_NE(table[0].find("number expected"), std::string::npos) << table[0];
    // The string "2" is converted to a number, and the hexadecimal "0x10" below becomes 16.
    EXPECT_EQ(g.level_status.speed_mult, 2);
    EXPECT_EQ(g.level_status.sides_min, 16);
    // Halves go to the even neighbour: 7.5 becomes 8 and 6.5 becomes 6, where rounding up would
    // give 7. A nil counts as 0.
    EXPECT_EQ(with("Lua: sides"), (std::vector<std::string>{"Lua: sides 8", "Lua: sides 6", "Lua: sides 0"}));
    // onInit left the count at 0, so the 3 read here is put in by the start and not by the script.
    EXPECT_EQ(g.level_status.sides, 3) << "set_sides at the start applies the minimum";

    // The main timeline runs from tick 100 (time stands still before); its wait of 30 frames
    // takes 60 ticks.
    tick(100);
    // Tick 100 merely begins the wait. It fills ticks 100 to 159, and the walls follow in tick
    // 160, the last of the 60 ticks below.
    EXPECT_EQ(g.walls.entities.size(), 0u);
    // Has to happen before the walls are made: the script set the multiplier to 2, and with 1 the
    // second wall's speed can be compared with its plain argument 0.1.
    g.level_status.speed_mult = 1;
    tick(60);
    ASSERT_EQ(g.walls.entities.size(), 2u);
    // This is 0.1 rounded to a float and widened again, so an exact comparison holds.
    EXPECT_EQ(g.walls.entities[1].speed.speed, 0.10000000149011612);
}

TEST_F(Script20, KeyCodesReadTheInputGate) {
    level("keys", R"(
        function onUpdate()
            u_log("right " .. tostring(u_isKeyPressed(72)) .. " a " .. tostring(u_isKeyPressed(0)))
            u_isKeyPressed(101)
        end
    )");
    start("keys");
    // Setting the keys after start() is early enough, since onUpdate first runs in tick 100.
    keys->keys = {"right", "a"};
    tick(100);
    const auto logged = with("Lua: right");
    // One line after 100 ticks shows that onUpdate ran once.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Lua: right true a true");
    const auto errors = with("Error: ");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 is a prefix test, which leaves the text after the message free.
    EXPECT_EQ(errors[0].rfind("Error: Could not find key with sfml keycode '101'!", 0), 0u) << errors[0];
    EXPECT_EQ(compat::game20::lua_runtime::key_name(54), "~");
    EXPECT_EQ(compat::game20::lua_runtime::key_name(46), "(");
    // A fractional code yields no name instead of being cut down to 71.
    EXPECT_FALSE(compat::game20::lua_runtime::key_name(71.5));
}

TEST_F(Script20, ScriptFilesStayInsideThePackAndAreCompiledOnce) {
    // The global counts the runs: nil becomes 1 in the first, 1 becomes 2 in the second, so both
    // calls must execute the file and share one set of globals.
    write("Scripts/part.lua", "count = (count or 0) + 1");
    // This lies one step above Scripts, where "../secret.lua" would lead; its log line must never
    // appear.
    write("secret.lua", "u_log('outside')");
    level("files", R"(
        u_execScript("part.lua")
        u_execScript("part.lua")
        u_execScript("../secret.lua")
        u_execScript("/etc/passwd")
        u_log("count " .. count)
        local f = io.open("Packs/fx20/Scripts/part.lua")
        u_log("read " .. tostring(f ~= nil))
        local g = io.open("Packs/fx20/../../../etc/passwd")
        u_log("climb " .. tostring(g ~= nil))
        local out = io.open("mine.txt", "w") out:write("kept") out:close()
        dofile("mine.txt")
    )");
    start("files");
    EXPECT_EQ(with("Lua: count"), std::vector<std::string>{"Lua: count 2"});
    EXPECT_EQ(with("Lua: read"), std::vector<std::string>{"Lua: read true"});
    EXPECT_EQ(with("Lua: climb"), std::vector<std::string>{"Lua: climb false"});
    EXPECT_TRUE(with("Lua: outside").empty());
    // One error for the relative climb and one for the absolute path, with the script going on
    // after both.
    EXPECT_EQ(with("Error: Failed to load").size(), 2u);
    // Virtual files reach persistent_data with this call. It holds the file the script wrote, with
    // its content, and the pack file it touched, under the full path, but no entry for
    // config.json.
    game->update_save_data();
    ASSERT_TRUE(game->persistent_data.is_table());
    EXPECT_EQ(game->persistent_data.get("mine.txt").as_string(), "kept");
    EXPECT_TRUE(game->persistent_data.get("config.json").is_nil());
    EXPECT_FALSE(game->persistent_data.get("Packs/fx20/Scripts/part.lua").is_nil());
}

TEST_F(Script20, ControlCharactersOfScriptTextAreEscapedInLogLines) {
    // The C++ raw string passes the backslashes through, so Lua decodes them: \27 is byte 0x1B and
    // \1 is byte 0x01. Written out raw, the first would start a terminal control sequence and the
    // newline would split the log line.
    level("escape", R"(
        u_log("a\27[2Jb\nc")
        error("x\1y")
    )");
    start("escape");
    EXPECT_EQ(with("Lua: "), std::vector<std::string>{"Lua: a\\x1B[2Jb\\nc"});
    bool found = false;
    // The whole log is searched because the error text stands somewhere inside a longer line.
    for (const auto& l : lines) found = found || l.find("x\\x01y") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(Script20, ARunawayScriptIsEndedByTheBudgetAndTheGameGoesOn) {
    // os.clock() does not move during a call, so the loop in onUpdate cannot end by itself and has
    // to be stopped by the instruction count.
    level("busy", R"(
        function onUpdate() local t = os.clock() while os.clock() == t do end end
        function onStep() w_wall(0, 10) t_wait(10) end
    )");
    compat::game21::lua_runtime::Limits limits;
    limits.instruction_budget = 2'000'000;
    // Set before start(), so that the level's runtime is created under the small budget.
    compat::game21::lua_runtime::set_limits(limits);
    start("busy");
    tick(102);
    // onUpdate runs in ticks 100, 101 and 102 and is cut off in each, which makes three errors.
    // The walls below come from onStep, which still gets its turn.
    EXPECT_EQ(with("Error: ").size(), 3u);
    EXPECT_GT(game->record().walls.entities.size(), 0u);
}

TEST_F(Script20, MessagesQueueOnTheMessageTimelineAndSkipRetries) {
    level("messages", R"(
        function onLoad() m_messageAdd("one", 10) m_messageAddImportant(2, 10) m_messageAdd(nil, 4) end
    )");
    start("messages");
    auto& g = game->record();
    // Messages do not wait for tick 100. "one" shows in tick 1 and its 10 frames fill ticks 1 to
    // 20, so the next message, the number 2 turned into text, is there in tick 21.
    tick(1);
    EXPECT_EQ(g.message_text, "one");
    tick(20);
    EXPECT_EQ(g.message_text, "2");
    start("messages", false, false);
    tick(1);
    EXPECT_EQ(game->record().message_text, "2") << "a retry shows only the important message";
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(Script20, TheStoreCapsItsLiveFilesAlsoThoseOnlyAScriptHolds) {
    // Two ways to fill the store. First 300 names are opened, where the names keep the files
    // alive; removing them frees the room again. Then one name is opened 300 times for writing,
    // and the replaced files live on through the handles in keep, so counting names alone would
    // miss them.
    level("many", R"(
        local ok, e = pcall(function() for i = 1, 300 do io.open("f" .. i, "w") end end)
        u_log("names " .. tostring(e))
        for i = 1, 300 do os.remove("f" .. i) end
        local keep = {}
        ok, e = pcall(function() for i = 1, 300 do keep[i] = io.open("same", "w") end end)
        u_log("held " .. tostring(e))
    )");
    start("many");
    const auto names = with("Lua: names ");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("virtual file store is full (limit 256 files)"), std::string::npos) << names[0];
    const auto held = with("Lua: held ");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find("virtual file store is full"), std::string::npos) << held[0];
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(Script20, APacksPathWithANulReadsNothing) {
    write("Scripts/real.lua", "x = 1");
    // Lua strings may contain a NUL, while a C path ends at it: cut there, the first path would
    // open real.lua although its name ends in .txt. The plain path is the control that the file
    // can be read, and the last shows that backslashes work as separators.
    level("nul", R"(
        u_log("nul " .. tostring(io.open("Packs/fx20/Scripts/real.lua\0.txt") ~= nil))
        u_log("plain " .. tostring(io.open("Packs/fx20/Scripts/real.lua") ~= nil))
        u_log("back " .. tostring(io.open("Packs\\fx20\\Scripts\\real.lua") ~= nil))
    )");
    start("nul");
    EXPECT_EQ(with("Lua: "), (std::vector<std::string>{"Lua: nul false", "Lua: plain true", "Lua: back true"}));
}

}  // namespace
}  // namespace qv::test
