// The 2.1 game module: the start and its errors, the tick's time, pauses, increments, side
// changes, steering, death and the score queries.
#include <cmath>

#include "compat/game21/game_fixture.hpp"
#include "compat/game21/random.hpp"
#include "config.hpp"

namespace qv::test {
namespace {

using platform::Value;

// Adds nothing to the fixture but a suite name. GoogleTest builds a new object for each test, so
// the context, pack folder, held keys and captured log lines start fresh, and only repeated starts
// inside one test share a game.
class Game21Module : public GameFixture {};

// A failing start surfaces here as a thrown UncaughtError carrying the message as its first value.
// A start that returns normally falls through to ADD_FAILURE. Messages are compared by prefix, so
// text after the expected part does not matter.
TEST_F(Game21Module, StartErrorsRejectAndLeaveTheGameStopped) {
    pack.level("ok", "");
    // Points at the script of the valid level, so the music is what this level lacks and the
    // second case cannot fail on the script.
    pack.write("Levels/nomusic.json", R"({"id": "nomusic", "musicId": "gone", "styleId": "s", "luaFile": "Scripts/ok.lua"})");
    struct Case {
        std::string pack_id, level, message;
    } cases[] = {
        {pack.pack_id, "nope", "Error: level with id 'nope' not found"},
        {pack.pack_id, "nomusic", "Music with id 'gone' doesn't exist!"},
        {"no_such_pack", "ok", "pack with id 'no_such_pack' does not exist."},
    };
    for (const auto& c : cases) {
        async::promise p = async::resolved();
        try {
            p = game->start(c.pack_id, c.level, Value::table());
        } catch (const async::UncaughtError& e) {
            ASSERT_FALSE(e.values().empty());
            EXPECT_EQ(e.values()[0].as_string().rfind(c.message, 0), 0u) << e.values()[0].as_string();
            EXPECT_FALSE(game->running);
            continue;
        }
        ADD_FAILURE() << "start of " << c.level << " did not fail";
    }
}

// A style id that the pack does not have must not reject the start, unlike an unknown music id in
// the test above.
TEST_F(Game21Module, StartDefaultsTheDifficultyAndSurvivesAMissingStyle) {
    pack.write("Levels/nostyle.json", R"({"id": "nostyle", "musicId": "m", "styleId": "gone", "luaFile": "Scripts/d.lua"})");
    pack.write("Scripts/d.lua", "function onInit() dm = u_getDifficultyMult() end");
    Value options = Value::table();
    start("nostyle", options);
    EXPECT_TRUE(game->running);
    // The start writes the default into the caller's own table, which is why the test keeps the
    // options instead of passing a temporary.
    EXPECT_EQ(options.get("difficulty_mult"), Value(1.0));
    // number() gives -12345 for a global that is not a number, so this also shows that onInit ran
    // and already saw the default multiplier.
    EXPECT_EQ(number("dm"), 1);
    EXPECT_EQ(rec().width, 1024);
    EXPECT_EQ(rec().height, 768);
    tick(10);
    EXPECT_FALSE(game->is_dead());
}

// A tick is 1/240 s, or 0.25 frames of 1/60 s. Total time runs from the first tick, while played
// time stands still for 24 ticks, so other tests add 24 to their tick counts before converting
// played seconds.
TEST_F(Game21Module, TheFirstTwentyFourTicksArePaused) {
    pack.level("p", R"(
        ticks = 0
        function onInput() ticks = ticks + 1 end
        function onUpdate(ft)
            if not first then first = ticks; first_time = l_getLevelTime(); frametime = ft end
        end
    )");
    start("p");
    tick(24);
    // onInput has counted 24 calls by the first onUpdate, so input handlers run during the pause,
    // and on the 24th tick onInput comes before onUpdate.
    EXPECT_EQ(number("first"), 24);
    EXPECT_EQ(number("first_time"), 0);
    EXPECT_EQ(number("frametime"), 0.25);
    EXPECT_EQ(rec().status.get_played_accumulated_frametime(), 0);
    tick(1);
    EXPECT_EQ(rec().status.get_played_accumulated_frametime(), 0.25);
    // Total time includes the pause: 25 ticks of 0.25 make 6.25 frames, against 0.25 played.
    EXPECT_EQ(rec().status.get_total_accumulated_frametime(), 25 * 0.25);
}

// 30 frames at 0.25 a tick are 120 ticks. For 31 the plain division gives 124, but the expected
// pause is 125 ticks, so the length cannot be worked out by that division alone.
TEST_F(Game21Module, StopTimePausesForWholeTicksOfItsExactLength) {
    for (auto [frames, paused_ticks] : {std::pair{30, 120}, {31, 125}}) {
        std::string id = "stop" + std::to_string(frames);
        pack.level(id, "function onLoad() e_waitS(1) e_stopTime(" + std::to_string(frames) + ") end");
    }
    for (auto [frames, paused_ticks] : {std::pair{30, 120}, {31, 125}}) {
        start("stop" + std::to_string(frames));
        auto played = [&] { return rec().status.get_played_accumulated_frametime(); };
        while (played() < 60) tick();
        // The script waits one second, 60 played frames, before it stops the time, so the pause
        // must have begun on the tick that reached 60.
        ASSERT_TRUE(rec().status.is_time_paused());
        int paused = 0;
        const double p0 = played();
        // Counts the ticks that leave played time unchanged. The tick that moves it again ends the
        // loop uncounted, and the limit of 1000 keeps a pause that never ends from hanging the
        // test.
        for (tick(); played() == p0 && paused < 1000; tick()) ++paused;
        EXPECT_EQ(paused, paused_ticks) << "e_stopTime(" << frames << ")";
    }
}

// Four waits of one frame end at 4 * 16 = 64, not at the 66.7 ms of exact sixtieths. The timeline
// is updated directly with whole time points, because game ticks of about 4.17 ms would blur the
// result.
TEST_F(Game21Module, WaitsOfOneSixtiethAreSixteenMilliseconds) {
    pack.level("w", "function onLoad() for i = 1, 4 do t_wait(1) end t_eval('done = true') end");
    start("w");
    auto& t = rec().main_timeline;
    // Stays at -1 if the timeline does not finish within the 100 steps, which makes the comparison
    // with 64 fail.
    double finished_at = -1;
    for (double tp = 0; tp < 100; ++tp) {
        if (t.update(tp)) {
            finished_at = tp;
            break;
        }
    }
    EXPECT_EQ(finished_at, 64);
    EXPECT_TRUE(global("done").truthy());
}

TEST_F(Game21Module, TimePointsDivideBeforeTheyMultiply) {
    pack.level("t", "");
    start("t");
    tick(1938);  // 484.5 frames of total time
    // 484.5 / 60 is 8.075, which a double cannot hold exactly, so multiplying by 1000 afterwards
    // lands just under 8075 and is cut to 8074. Multiplying first would give 484500 / 60 = 8075
    // exactly. Reordering the arithmetic therefore shifts time points by one.
    EXPECT_EQ(rec().status.get_current_tp(), 8074);
}

// The increment is due after 15 s of played time, 15 * 240 = 3600 ticks on top of the 24 paused
// ones. The test stops one tick short, then takes the last. Equal minimum and maximum sides leave
// 4 as the only possible pick, whatever the random generator returns.
TEST_F(Game21Module, IncrementsComeEveryIncTimeAndBringASideChange) {
    pack.level("inc", R"(
        function onInit() l_setSidesMin(4) l_setSidesMax(4) l_setSpeedInc(0.5) l_setDelayInc(0.25) end
        function onIncrement() inc_at = l_getLevelTime(); sides_then = l_getSides() end
    )");
    start("inc");
    tick(24 + 3599);
    EXPECT_EQ(rec().level_status.current_increments, 0);
    tick();
    EXPECT_EQ(rec().level_status.current_increments, 1);
    EXPECT_EQ(number("inc_at"), 15);
    EXPECT_EQ(number("sides_then"), 4);
    // The increments are added to the multipliers' starting value of 1: 1 + 0.5 here and 1 + 0.25
    // below.
    EXPECT_EQ(rec().level_status.speed_mult, 1.5);
    EXPECT_EQ(rec().level_status.delay_mult, 1.25);
}

// One wall, spawned by the first step, outlives the increment at one second. Until it is gone the
// side change stays pending, and both onStep and onIncrement wait with it.
TEST_F(Game21Module, APendingSideChangeWaitsForTheLastWallAndHoldsBackOnStep) {
    pack.level("side", R"(
        steps = 0
        function onInit() l_setIncTime(1) l_setSidesMin(5) l_setSidesMax(5) end
        function onStep() steps = steps + 1 if steps == 1 then w_wall(3, 40) end t_wait(30) end
        function onIncrement() changed = l_getLevelTime() end
    )");
    start("side");
    tick(24 + 240);  // one second of played time: the increment is due
    EXPECT_TRUE(rec().must_change_sides);
    EXPECT_FALSE(rec().walls.empty());
    const double steps = number("steps");
    // 240 ticks are 60 frames, enough for two more steps at t_wait(30), so an unchanged count
    // shows that onStep was really held back.
    tick(240);
    EXPECT_EQ(number("steps"), steps);  // onStep held back while the wall lives
    while (!rec().walls.empty() && !game->is_dead()) tick();
    tick();
    EXPECT_FALSE(rec().must_change_sides);
    // onIncrement runs with the side change and not when the increment falls due, so its level
    // time lies past 1. The -12345 for an unset global also makes this fail if it never ran.
    EXPECT_GT(number("changed"), 1);
    EXPECT_EQ(rec().level_status.sides, 5);
}

// With both keys held the player moves against the last direction that was pressed alone: after
// right (1), both give -1.
TEST_F(Game21Module, SteeringAgainstTheLastOneSidedDirectionCarriesAcrossStarts) {
    pack.level("s", "");
    start("s");
    keys.held = {"left", "right"};
    tick();
    EXPECT_EQ(game->tick_input().move, 0);  // first attempt of the thread: last_move 0
    keys.held = {"right"};
    tick();
    EXPECT_EQ(game->tick_input().move, 1);
    keys.held = {"left", "right"};
    tick();
    EXPECT_EQ(game->tick_input().move, -1);
    game->first_play = false;
    start("s");
    tick();
    // This also shows that holding both keys does not overwrite last_move. Had the earlier -1 been
    // stored, both keys would now give 1.
    EXPECT_EQ(game->tick_input().move, -1);  // kept from the previous attempt
    keys.held = {"left"};
    tick();
    EXPECT_EQ(game->tick_input().move, -1);
    EXPECT_EQ(rec().last_move, -1);
}

// The swap state reaches the script if onInput declares four parameters or the level enables
// swapping. It then counts as part of the tick's input too, as has_swap() shows.
TEST_F(Game21Module, OnInputSeesTheSwapKeyWithAFourthParameter) {
    pack.level("four", "function onInput(ft, move, focus, swap) got = swap end");
    // A vararg function declares no fixed fourth parameter, so it gets nil even though the key is
    // held. The next level has the same handler and gets the value through l_setSwapEnabled.
    pack.level("three", "function onInput(...) local _, _, _, swap = ... got = swap end");
    pack.level("enabled", "function onInit() l_setSwapEnabled(true) end function onInput(...) local _, _, _, swap = ... got = swap end");
    keys.held = {"swap"};
    start("four");
    tick(2);
    EXPECT_EQ(global("got"), Value(true));
    EXPECT_TRUE(game->tick_input().has_swap());
    start("three");
    tick(2);
    EXPECT_TRUE(global("got").is_nil());
    EXPECT_FALSE(game->tick_input().has_swap());
    start("enabled");
    tick(2);
    EXPECT_EQ(global("got"), Value(true));
}

// Only a returned true suppresses the turn. An onInput that raises an error returns nothing, so
// the error is logged and the player still moves.
TEST_F(Game21Module, AnOnInputThatReturnsTrueSkipsTheTurn) {
    pack.level("skip", "function onInput() return true end");
    pack.level("fail", "function onInput() error('boom') end");
    keys.held = {"right"};
    start("skip");
    const double a0 = rec().player.get_player_angle();
    tick(20);
    EXPECT_EQ(rec().player.get_player_angle(), a0);
    start("fail");
    const double a1 = rec().player.get_player_angle();
    tick(20);
    EXPECT_NE(rec().player.get_player_angle(), a1);  // a failing onInput does not block movement
    EXPECT_FALSE(errors().empty());
}

// Walls close in on a player that never moves.
constexpr const char* barrage = R"(
    function onStep() for s = 0, l_getSides() - 1 do w_wall(s, 40) end t_wait(60) end
    function onPreDeath() pre = (pre or 0) + 1 end
    function onDeath() died = l_getLevelTime() end
)";

TEST_F(Game21Module, DeathStopsTheLevelAndDecaysTheRotation) {
    pack.level("die", std::string(barrage) + "function onInit() l_setRotationSpeed(0.5) end");
    int deaths = 0;
    game->death_callback = [&] { ++deaths; };
    start("die");
    int ticks = 0;
    // The tick limit ends the loop if no wall ever kills, and the assertion after it then reports
    // the failure.
    while (!game->is_dead() && ticks < 5000) {
        tick();
        ++ticks;
    }
    ASSERT_TRUE(game->is_dead());
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(number("pre"), 1);
    const double played = rec().status.get_played_accumulated_frametime();
    // The plain score is played time in seconds and leaves out the pause at the start, while the
    // timed score below uses total time, which includes it.
    EXPECT_EQ(game->get_score().score, played / 60);
    // value_or(true) makes a missing flag fail as well: it must be present and false.
    EXPECT_FALSE(game->get_score().custom.value_or(true));
    EXPECT_EQ(game->get_timed_score().value(), rec().status.get_total_accumulated_frametime() / 60);
    const double speed = rec().level_status.rotation_speed;
    const auto rng = rec().generator.state();
    tick(3);
    EXPECT_EQ(rec().status.get_played_accumulated_frametime(), played);
    // Each tick after death multiplies the speed by 0.99, so three ticks leave about 97% of it,
    // while played time stays frozen.
    EXPECT_DOUBLE_EQ(rec().level_status.rotation_speed, speed * 0.99 * 0.99 * 0.99);
    // Only the death shake draws from the generator after death, two values a tick.
    EXPECT_NE(rec().generator.state(), rng);
    EXPECT_EQ(deaths, 1);
}

// Tutorial mode and invincibility let a collision reach onPreDeath but stop before onDeath. e_kill
// goes past tutorial mode.
TEST_F(Game21Module, TutorialModeAndInvincibilityNeverKillButForcedDeathsDo) {
    pack.level("tut", std::string(barrage) + "function onInit() l_setTutorialMode(true) end");
    pack.level("inv", barrage);
    pack.level("forced", std::string(barrage) + "function onInit() l_setTutorialMode(true) end function onLoad() e_waitS(3) e_kill() end");
    config::set("official_mode", Value(false));
    for (const char* level : {"tut", "inv"}) {
        // On for one level only, so the tutorial level has to survive without its help.
        config::set("invincible", Value(std::string(level) == "inv"));
        start(level);
        tick(2000);
        EXPECT_FALSE(game->is_dead()) << level;
        EXPECT_GT(number("pre"), 1) << level;  // every colliding tick
        EXPECT_TRUE(global("died").is_nil()) << level;
    }
    config::set("invincible", Value(false));
    start("forced");
    tick(24 + 3 * 240);
    EXPECT_TRUE(game->is_dead());
    EXPECT_EQ(number("died"), 3);
}

TEST_F(Game21Module, PreviewWallsPassThroughThePlayer) {
    pack.level("die", barrage);
    game->preview_mode = true;
    start("die");
    tick(3000);
    EXPECT_FALSE(game->is_dead());
    // Unlike in tutorial mode, not even onPreDeath runs, so in a preview the walls do not register
    // a hit at all.
    EXPECT_TRUE(global("pre").is_nil());
}

// get_score() reads the script global at the moment of the call, while get_compat_custom_score()
// returns the value stored in the level update. On tick 30 that store comes before onUpdate adds
// its point, hence 7 against 6.
TEST_F(Game21Module, ACustomScoreIsReadFromTheScriptGlobal) {
    pack.level("score", R"(
        function onInit() points = 0 l_overrideScore("points") end
        function onUpdate() points = points + 1 end
    )");
    pack.level("zero", R"(function onInit() l_overrideScore("points") end)");
    start("score");
    tick(30);
    auto s = game->get_score();
    EXPECT_TRUE(s.custom.value_or(false));
    EXPECT_EQ(s.score, 7);  // ticks 24 to 30
    EXPECT_EQ(game->get_compat_custom_score().value(), 6);  // as stored at the last level update
    EXPECT_TRUE(errors().empty());

    start("zero");
    // The script never sets points, so the override names a nil global and the start logs an error
    // without failing. The log was checked to be empty just before, so this one error belongs to
    // this start.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("Error: Score override must be a number value", 0), 0u);
    tick(300);
    EXPECT_EQ(game->get_score().score, 0);
    // Passing true skips the custom score and gives the time instead, even though the override is
    // active.
    EXPECT_EQ(game->get_score(true).score, rec().status.get_time_seconds());
    EXPECT_FALSE(game->get_compat_custom_score().has_value());
}

TEST_F(Game21Module, MusicPitchFollowsTheDifficultyWhenSynchronised) {
    pack.level("pitch", "function onInit() a_syncMusicToDM(true) end");
    EXPECT_FALSE(game->refresh_music_pitch().has_value());  // before the first start
    // The pitch is the multiplier to the power 0.12, about 1.087 for 2. The edges need their own
    // results: a negative base has no real power here and gives 1, and zero is raised to 0.001.
    struct Case {
        double dm, pitch;
    } cases[] = {{1, 1}, {-1, 1}, {0, 0.001}, {2, std::pow(2.0, 0.12)}};
    for (const auto& c : cases) {
        Value options = Value::table();
        options.set("difficulty_mult", Value(c.dm));
        start("pitch", options);
        EXPECT_DOUBLE_EQ(game->refresh_music_pitch().value(), c.pitch) << c.dm;
    }
    rec().level_status.music_pitch = Value(false);
    EXPECT_FALSE(game->refresh_music_pitch().has_value());
}

TEST_F(Game21Module, ARetryUnloadsTheOldScriptAndLoadsTheNewOneInOrder) {
    // Nothing a script stores outlives its attempt, so the order is carried out through the
    // error reporter: each step names itself in a refused achievement.
    std::vector<std::string> got;
    g21::lua_runtime::set_log_listener([&](std::string_view, std::string_view text) {
        auto open = text.find("achievement '");
        if (open == std::string_view::npos) return;
        // 13 is the length of the marker just found, including its opening quote. The name then
        // runs up to the next quote.
        open += 13;
        got.emplace_back(text.substr(open, text.find('\'', open) - open));
    });
    pack.level("a", R"(
        steam_unlockAchievement("a file")
        function onPreUnload() steam_unlockAchievement("a onPreUnload") end
        function onUnload() steam_unlockAchievement("a onUnload") end
        function onInit() steam_unlockAchievement("a onInit") end
        function onLoad() steam_unlockAchievement("a onLoad") end
    )");
    start("a");
    game->first_play = false;
    start("a");
    // Runs the script once more by hand, which adds the final "a file" to the expected order.
    g21::lua_runtime::run_lua_file(pack.mount + "/pack/Scripts/a.lua");
    // The listener holds a reference to the local vector, while the runtime is shut down in
    // TearDown, after that vector is gone. It has to be removed before the test body ends.
    g21::lua_runtime::set_log_listener(nullptr);
    const std::vector<std::string> expected = {"a file", "a onInit", "a onLoad", "a onPreUnload",
                                               "a file", "a onUnload", "a onInit", "a onLoad", "a file"};
    EXPECT_EQ(got, expected);
}

// Durations are in frames, so 60 last 240 ticks and 30 last 120. The first message already shows
// on tick one, inside the opening pause, and the text is turned to upper case.
TEST_F(Game21Module, MessagesShowOneAfterAnotherForTheirDuration) {
    pack.level("msg", R"(
        function onLoad()
            e_messageAdd("first play only", 60)
            e_messageAddImportant("every play 1", 60)
            e_messageAddImportantSilent("silent", 30)
        end
    )");
    start("msg");
    tick();
    EXPECT_EQ(rec().message_text, "FIRST PLAY ONLY");
    tick(240);
    EXPECT_EQ(rec().message_text, "EVERY PLAY 1");
    tick(240);
    EXPECT_EQ(rec().message_text, "SILENT");
    tick(120);
    EXPECT_EQ(rec().message_text, "");

    // On a retry e_messageAdd queues nothing, so the first important message leads.
    game->first_play = false;
    start("msg");
    tick();
    EXPECT_EQ(rec().message_text, "EVERY PLAY 1");

    config::set("official_mode", Value(false));
    config::set("messages", Value(false));
    start("msg");
    tick(10);
    EXPECT_EQ(rec().message_text, "");
}

}  // namespace
}  // namespace qv::test
