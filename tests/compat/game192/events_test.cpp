/*
 * Plays small generated levels on a headless game and checks what their timed events do to level
 * values, style values, event lists and messages. A test writes the level's JSON and script,
 * starts it and then moves time on by hand with tick(), reading results from the game's record or
 * from the log lines that with() finds. Level time stands still at first while time_stop is above
 * zero, so a test that needs a timed level event either ticks through that phase or sets time_stop
 * to 0.
 */
#include <gtest/gtest.h>

#include "game192_fixture.hpp"

namespace qv::test {
namespace {

using platform::Value;

class Game192Events : public Game192Test {
protected:
    // Ticks until level time reaches `seconds`.
    void until(double seconds) {
        // The cap of 960 * 120 ticks, two minutes at the full rate, ends the loop when level time
        // never gets there, so the caller's checks fail instead of the test hanging.
        for (int i = 0; i < 960 * 120 && game->record().status.current_time < seconds; ++i) tick();
    }
};

TEST_F(Game192Events, LevelEventsFireByTimeInListOrder) {
    // "a" is due at 2 but stands before the entries due at 1: an entry that is not due yet must
    // not hold back those behind it.
    level("order", R"(
        function onLoad() end
    )", R"("events": [
        {"type": "level_float_set", "time": 2, "value_name": "a", "value": 1},
        {"type": "level_float_set", "time": 1, "value_name": "b", "value": 1},
        {"type": "level_int_divide", "time": 1, "value_name": "sides", "value": 2},
        {"type": "style_float_add", "time": 1, "value_name": "3D_skew", "value": 0.1},
        {"type": "no_such_event", "time": 1}], "sides": 7)");
    start("order");
    auto& g = game->record();
    // The events of the last tick in this loop saw a level time still below 0.999, so those due at
    // 1 cannot have fired, even if the tick itself ends a little later.
    until(0.999);
    EXPECT_TRUE(g.level.get_value("b").is_nil());
    until(1.001);
    tick();  // level events see the level time before the tick's time step
    EXPECT_EQ(g.level.get_value("b").as_number(), 1);
    EXPECT_TRUE(g.level.get_value("a").is_nil());
    EXPECT_EQ(g.level.number("sides"), 4) << "7 / 2 = 3.5 rounds half to even";
    // The level has no "3D_skew", so the sum is 0 + 0.1. Starting from the style's own 0.18 would
    // give 0.28.
    EXPECT_EQ(g.style.number("3D_skew"), 0.1) << "the operand is the level value, 0 here";
    EXPECT_EQ(with("Unknown event type 'no_such_event'").size(), 1u);
    until(2.001);
    tick();
    EXPECT_EQ(g.level.get_value("a").as_number(), 1);
}

TEST_F(Game192Events, StartedListsRunOnTheirOwnClockAndQueuedOnesInTurn) {
    write("Events/one.json", R"({"id": "one", "events": [{"type": "level_float_set", "time": 0, "value_name": "one", "value": 1}]})");
    write("Events/two.json", R"({"id": "two", "events": [{"type": "level_float_set", "time": 0, "value_name": "two", "value": 1}]})");
    level("lists", R"(
        function onLoad() execEvent("one") enqueueEvent("two") enqueueEvent("one") execEvent("missing") end
    )");
    start("lists");
    auto& g = game->record();
    // Only "one" runs at once; the unknown list "missing" adds no entry. The two queued lists wait
    // for their turn.
    EXPECT_EQ(g.events.executing().size(), 1u);
    EXPECT_EQ(g.events.queued().size(), 2u);
    tick();
    EXPECT_EQ(g.level.get_value("one").as_number(), 1) << "level time stands still, started lists do not";
    // The front of the queue ran in the same tick as the started list. "one" behind it still waits
    // and is the single entry left after the next tick.
    EXPECT_EQ(g.level.get_value("two").as_number(), 1);
    EXPECT_EQ(g.events.executing().size(), 1u) << "removed one tick after its last event";
    tick();
    EXPECT_EQ(g.events.executing().size(), 0u);
    EXPECT_EQ(g.events.queued().size(), 1u);
}

TEST_F(Game192Events, AReplacedValueFunctionRunsUnderTheLimitsAndTheOthersStillFire) {
    // Events go through the script's global value functions, so a script can replace them. The
    // endless loop and the raised error each cost just their own event; "after" uses a function
    // that was not replaced and must still be set.
    level("replaced", R"(
        function getLevelValueFloat() while true do end end
        function setStyleValueFloat(name, value) error("broken") end
    )", R"("events": [
        {"type": "level_float_add", "time": 0, "value_name": "speed_multiplier", "value": 1},
        {"type": "style_float_set", "time": 0, "value_name": "x", "value": 1},
        {"type": "level_float_set", "time": 0, "value_name": "after", "value": 3},
        {"type": "level_float_add", "time": 0, "value_name": "nothing", "value": "many"}])");
    start("replaced");
    // Ends the stopped time of the start, so that the events at time 0 are due in the one tick
    // below.
    game->record().status.time_stop = 0;
    tick();
    auto& g = game->record();
    EXPECT_FALSE(with("Error: too many function calls without returning to the game").empty());
    EXPECT_EQ(g.level.get_value("after").as_number(), 3);
    EXPECT_TRUE(game->running);
}

TEST_F(Game192Events, MessagesAreNotShownHeadless) {
    level("messages", R"(
        function onLoad() messageImportantAdd("hello", 30) end
    )", R"("events": [{"type": "message_important_add", "time": 0, "message": "hi", "duration": 10}])");
    start("messages");
    tick(20);
    EXPECT_TRUE(game->record().message_timeline.commands().empty());
    EXPECT_EQ(game->record().message_text, std::optional<std::string>(""));
}

TEST_F(Game192Events, PreviewStopsTheGameWhenTheLimitEndsACallback) {
    level("preview", R"(
        function onUpdate() local function f() end while true do f() end end
    )");
    game = std::make_shared<g192::Game>();
    // Has to be set before start(), so the game is built here and not by the fixture's start
    // helper. Outside preview the same limit ends the callback but leaves the game running.
    game->preview_mode = true;
    async::busy_await(game->start(pack_id, "preview", Value::table()));
    tick();
    EXPECT_FALSE(game->running);
    EXPECT_TRUE(game->reset_timings);
}

TEST_F(Game192Events, AnIncrementWithWallsRetriesTheSideChange) {
    level("retry", R"(
        function onLoad() wall(1, 40) end
        function onIncrement() log("increment") end
    )", R"("sides_min": 5, "sides_max": 5, "speed_increment": 0.5, "speed_multiplier": 1)");
    start("retry");
    tick();
    game->record().increment_difficulty();
    tick(10);
    EXPECT_TRUE(with("Lua: increment").empty()) << "a wall is still on its way";
    for (int i = 0; i < 960 * 20 && with("Lua: increment").empty(); ++i) tick();
    EXPECT_EQ(with("Lua: increment").size(), 1u);
    EXPECT_EQ(game->record().walls.size(), 0);
    EXPECT_EQ(game->record().level.number("sides"), 5);
    // 1 + 0.5: the speed rises once for the increment and not again for each retry of the side
    // change.
    EXPECT_EQ(game->record().level.number("speed_multiplier"), 1.5);
}

}  // namespace
}  // namespace qv::test
