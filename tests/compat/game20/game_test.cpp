/*
 * Plays short Lua levels tick by tick and checks the state, log lines and frames that come out. A
 * test writes a level with level(), begins it with start(), advances it with tick(), then reads
 * game->record(), make_frame() or the log lines that with() finds. A tick is 0.5 frame units, or
 * 1/120 second, and level time is stopped for the first 100 ticks, so many checks sit around tick
 * 100. Passing false as the last argument of start() keeps the game object at hand, which lets a
 * test set its fields first or play a retry.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compat/legacy/random.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "game20_fixture.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace vfs = qv::compat::legacy::virtual_filesystem;

class Game20 : public Game20Test {};

// The timed score counts the stopped ticks too. After tick 101 the level clock has taken a single
// step of 0.5 / 60 s, while the score already stands at 101 / 120 s.
TEST_F(Game20, TimeStandsStillForTheFirstHundredTicks) {
    level("time", R"(
        function onUpdate(ft) u_log("update " .. ft) end
    )");
    start("time");
    auto& st = game->record().status;
    for (int t = 1; t <= 99; ++t) tick();
    EXPECT_TRUE(with("Lua: update").empty());
    EXPECT_EQ(st.current_time, 0);
    tick();
    EXPECT_EQ(with("Lua: update"), std::vector<std::string>{"Lua: update 0.5"});
    EXPECT_EQ(st.current_time, 0) << "tick 100 runs onUpdate while time is still 0";
    EXPECT_EQ(st.time_stop, 0);
    tick();
    EXPECT_EQ(st.current_time, 0.5 / 60);
    EXPECT_NEAR(*game->get_timed_score(), 101.0 / 120, 1e-12);
}

// onStep only queues its commands: called in tick 100, its wall appears in 101. made holds the
// ticks in which the number of walls changed.
TEST_F(Game20, StepsRefillTheMainTimelineOneUpdateAfterItsLastWait) {
    level("steps", R"(
        function onStep() w_wall(0, 10) t_wait(1) end
    )");
    start("steps");
    auto& walls = game->record().walls.entities;
    std::vector<int> made;
    std::size_t before = 0;
    for (int t = 1; t <= 110; ++t) {
        tick();
        if (walls.size() != before) made.push_back(t);
        before = walls.size();
    }
    // onStep in tick 100 (the empty timeline finished), the wall in 101, then every third tick.
    ASSERT_GE(made.size(), 3u);
    EXPECT_EQ(made[0], 101);
    EXPECT_EQ(made[1], 104);
    EXPECT_EQ(made[2], 107);
}

// The increment falls 100 stopped ticks plus 120 ticks of level time after the start, at about
// tick 220. The drawn side count is thrown away when random changes are off, but the draw must
// still happen, or later draws from the same generator would shift.
TEST_F(Game20, ASideChangeDrawsItsCountEvenWithRandomChangesOff) {
    level("sides", R"(
        function onInit() l_setIncTime(1) l_enableRndSideChanges(false) l_setSidesMin(4) l_setSidesMax(9) end
        function onIncrement() u_log("increment " .. l_getSpeedMult()) end
    )");
    start("sides");
    auto& g = game->record();
    int at = 0;
    auto before = compat::legacy::random::state_digest();
    for (int t = 1; t <= 400 && with("Lua: increment").empty(); ++t) {
        // Taken ahead of each tick, so that after the loop it holds the generator's state just
        // before the tick that logged the increment.
        before = compat::legacy::random::state_digest();
        tick();
        at = t;
    }
    // One second of level time after the 100 ticks of stopped time.
    EXPECT_NEAR(at, 220, 1);
    EXPECT_EQ(with("Lua: increment"), std::vector<std::string>{"Lua: increment 1"});
    EXPECT_NE(compat::legacy::random::state_digest(), before) << "one draw per side change";
    EXPECT_EQ(g.level_status.sides, 6);
    EXPECT_FALSE(g.must_change_sides);
}

// onStep runs in tick 100 and queues the kill, which takes effect in tick 101. The long wait after
// it keeps the main timeline from emptying and calling onStep again.
TEST_F(Game20, AForcedDeathShakesAndReportsOnceAfterItsTick) {
    level("kill", R"(
        function onInit() l_setTutorialMode(true) end
        function onStep() u_kill() t_wait(1000) end
    )");
    start("kill");
    int callbacks = 0;
    double score_seen = -1;
    // The callback captures locals by reference, so it must not fire once the test body has ended.
    game->death_callback = [&] {
        ++callbacks;
        score_seen = game->get_score().score;
    };
    tick(100);
    EXPECT_FALSE(game->is_dead());
    tick();
    EXPECT_TRUE(game->is_dead()) << "a forced death kills in tutorial mode";
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(score_seen, game->get_score().score);
    auto& g = game->record();
    EXPECT_EQ(g.status.flash_effect, 255);
    // The shake is queued as commands in effect_timeline, so it plays out over the ticks after the
    // death and ends with the offset back at 0.
    EXPECT_EQ(g.effect_timeline.commands().size(), 217u);
    tick(2);
    EXPECT_NE(g.shake[0], 0);
    EXPECT_LE(std::abs(g.shake[0]), 7);
    tick(300);
    EXPECT_EQ(g.shake[0], 0);
    EXPECT_EQ(callbacks, 1);
    // A retry starts without the shake.
    start("kill", false, false);
    EXPECT_EQ(game->record().shake[0], 0);
    EXPECT_FALSE(game->is_dead());
}

TEST_F(Game20, ARetryRunsThePreviousSandboxsUnload) {
    level("first", R"(
        LEVEL = "first"
        function onUnload() u_log("unload " .. LEVEL) end
    )");
    level("second", "LEVEL = 'second'");
    start("first");
    start("first", false, false);
    EXPECT_EQ(with("Lua: unload"), std::vector<std::string>{"Lua: unload first"});
    start("second", false, false);
    EXPECT_EQ(with("Lua: unload").size(), 2u) << "the first level's sandbox of the retry";
}

// After left alone (-1), holding both keys gives 1. The keys stay held across the second start, so
// its first tick has no single direction of its own to go by.
TEST_F(Game20, BothKeysSteerAgainstTheLastSingleDirection) {
    level("steer", "");
    start("steer");
    keys->keys = {"left"};
    tick();
    EXPECT_EQ(game->record().move, -1);
    keys->keys = {"left", "right"};
    tick();
    EXPECT_EQ(game->record().move, 1);
    start("steer", false, false);
    tick();
    EXPECT_EQ(game->record().move, 1) << "kept from the previous run in this process";
}

// Text entries of persistent_data become files before the script's top level runs, so the script
// can open them while loading.
TEST_F(Game20, TheStoreIsLaidOutAtTheStartAndReadBack) {
    level("store", R"(
        local f = io.open("config.json") u_log("config " .. #f:read("*a"))
        local c = io.open("count.txt") u_log("count " .. (c and c:read("*a") or "none"))
        function onStep() os.remove("count.txt") os.remove("bad") end
    )");
    Value data = Value::table();
    data.set("count.txt", "3");
    data.set("bad", Value::table());
    game = std::make_shared<g20::Game>();
    game->persistent_data = data;
    start("store", true, false);
    EXPECT_EQ(with("Lua: count"), std::vector<std::string>{"Lua: count 3"});
    EXPECT_FALSE(with("Lua: config ").empty());
    EXPECT_EQ(vfs::dump_files().count("bad"), 0u) << "only text entries are laid in";
    // onStep runs in tick 100 and removes count.txt, so the save that follows finds the store
    // emptied.
    tick(100);
    game->update_save_data();
    EXPECT_EQ(game->persistent_data.get("count.txt").as_string(), "3") << "an emptied store keeps the record";

    Value replaced = Value::table();
    // A stored config.json replaces the one the game lays out: the script logs the length of what
    // it reads, and "{}" has 2 characters.
    replaced.set("config.json", "{}");
    game->persistent_data = replaced;
    start("store", true, false);
    EXPECT_EQ(with("Lua: config ").back(), "Lua: config 2");
}

TEST_F(Game20, AMissingLevelFailsTheStart) {
    game = std::make_shared<g20::Game>();
    EXPECT_THROW(async::busy_await(game->start(pack_id, "nope", Value::table())), std::exception);
    EXPECT_FALSE(game->running);
}

// The status keeps the number the script set, and only the drawing is capped; otherwise a frame
// would try to build 1e12 panels. NaN gives no panels at all.
TEST_F(Game20, UnboundedSideCountsDrawAtMostTheCap) {
    level("many", "function onInit() l_setSides(1e12) end");
    start("many");
    tick(2);
    auto f = game->make_frame(1024, 768);
    EXPECT_EQ(game->record().level_status.sides, 1e12);
    EXPECT_EQ(f.panels.size(), static_cast<std::size_t>(compat::game20::style::max_drawn_sides));
    game->record().level_status.sides = std::nan("");
    f = game->make_frame(1024, 768);
    EXPECT_TRUE(f.panels.empty());
}

// With two colours, panels 0 and 6 both get the first one, and on an odd count they touch, so the
// last is divided by 1.4 to stay distinct. Alpha is left alone. The cap holds 14 numbers, an x and
// a y for each of 7 corners.
TEST_F(Game20, AFrameHasSevenPanelsTheLastDarkenedAndTheCapInTheSecondColour) {
    level("seven", "function onInit() l_setSides(7) end");
    start("seven");
    tick();
    auto f = game->make_frame(1024, 768);
    ASSERT_EQ(f.panels.size(), 7u);
    EXPECT_EQ(f.panels[0].color, (compat::game20::style::Color{10, 20, 30, 255}));
    EXPECT_EQ(f.panels[1].color, (compat::game20::style::Color{40, 50, 60, 255}));
    EXPECT_DOUBLE_EQ(f.panels[6].color[0], 10 / 1.4);
    EXPECT_EQ(f.panels[6].color[3], 255);
    EXPECT_EQ(f.cap_color, (compat::game20::style::Color{40, 50, 60, 255}));
    EXPECT_EQ(f.cap.size(), 14u);
    EXPECT_EQ(f.layers.size(), 15u) << "the style's default depth";
    EXPECT_EQ(f.layers[1].color[3], std::fmod(f.layers[0].color[3] - 3 + 256, 256));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The pressed key still reaches move, but the angle stays 0. One state is drawn twice, with
// preview_mode on and then off, so the extra quad and the text come from the flag alone.
TEST_F(Game20, APreviewNeverMovesThePlayerAndDrawsOnlyThePivot) {
    level("preview", R"(
        function onLoad() m_messageAddImportant("hi", 100) end
        function onStep() w_wall(3, 30) t_wait(30) end
    )");
    game = std::make_shared<g20::Game>();
    game->preview_mode = true;
    start("preview", true, false);
    keys->keys = {"right"};
    tick(130);
    auto& g = game->record();
    EXPECT_EQ(g.player.angle, 0);
    EXPECT_EQ(g.move, 1);
    auto f = game->make_frame(1024, 768);
    EXPECT_EQ(f.quads.size(), g.walls.entities.size() + 6) << "walls and the six pivot quads, no triangle";
    EXPECT_FALSE(f.message) << "no text in a preview unless the setting asks for it";
    game->preview_mode = false;
    f = game->make_frame(1024, 768);
    EXPECT_EQ(f.quads.size(), g.walls.entities.size() + 7);
    EXPECT_TRUE(f.message);
    EXPECT_EQ(f.text.text, "hi");
    EXPECT_EQ(f.text.outline, g.style.get_color(2)) << "the second colour as the swap time has turned it";
    EXPECT_EQ(f.text.outline, (compat::game20::style::Color{10, 20, 30, 255}));
    EXPECT_DOUBLE_EQ(f.text.y, 768 / f.zoom / 6);
}

}  // namespace
}  // namespace qv::test
