// Every example 2.0 level, and fixture levels that exercise the rest of the script interface,
// played through the game handler with scripted keys and recorded; the replay then re-simulates
// through the same states in this thread (twice) and to the same score in a fresh headless
// process.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "async.hpp"
#include "compat/game20.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/legacy/replay_fixture.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "log.hpp"
#include "platform/input.hpp"

namespace qv::test {
namespace {

namespace gh = qv::game_handler;
namespace g20 = qv::compat::game20;
using gh::replay::Replay;
using platform::Value;

const char* const examples_pack = "qv_basics20";

// A second packs folder with the fixture levels of this test.
struct FixturePacks : FixtureFolder {
    // The id is pasted into the JSON and the file names as it is, so it must need no escaping. All
    // fixture levels share music m and style s. Tests may also call this later to add a level of
    // their own.
    void level(const std::string& id, const std::string& script) const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"musicId\": \"m\", \"styleId\": \"s\", \"luaFile\": \"Scripts/" +
                                            id + ".lua\"}");
        write("Scripts/" + id + ".lua", script);
    }
    FixturePacks() : FixtureFolder("qv_fixtures20") {
        write("pack.json", R"({"name": "fixtures", "author": "qv", "version": 1})");
        write("Music/m.json", R"({"id": "m", "segments": [{"time": 0.5}, {"time": 3.5}, {"time": 6}]})");
        write("Styles/s.json", R"({"id": "s", "hue_increment": 1.5, "pulse_min": 0, "pulse_max": 1,
            "pulse_increment": 0.02, "colors": [{"value": [20, 20, 40, 255]}, {"dynamic": true, "value": [0, 0, 0, 255]}]})");
        // Combines many script calls in one level so that a state which fails to replay shows up
        // somewhere. The seed comes from os.time() while the script loads, so a re-simulation
        // depends on recorded input from the first draw on.
        level("busy", R"(
            -- messages, polls, swaps, curves, reseeding with the clock
            math.randomseed(os.time())
            function onInit()
                l_setSpeedMult(1.6) l_setSpeedInc(0.15) l_setIncTime(5) l_setRotationSpeed(0.15)
                l_setRotationSpeedInc(0.04) l_setRotationSpeedMax(0.5) l_setFastSpin(30)
                l_setSidesMin(5) l_setSidesMax(7) l_setSwapEnabled(true)
                l_setBeatPulseMax(14) l_setBeatPulseDelayMax(25) l_setPulseMin(70) l_setPulseMax(85)
                l_setPulseSpeed(1.5) l_setPulseSpeedR(1) l_setPulseDelayMax(6)
                l_setWallSkewLeft(4) l_setWallAngleRight(0.05)
            end
            function onLoad()
                m_messageAdd("go", 40) e_eventWaitS(2) m_messageAddImportant("poll", 30)
                e_eventWaitUntilS(6) e_eventStopTime(20) m_messageAdd(3, 20)
            end
            local n = 0
            function onStep()
                n = n + 1
                local s = l_getSides()
                local kind = math.random(1, 4)
                if kind == 1 then
                    for i = 0, s - 1 do if i ~= n % s then w_wall(i, 30) end end
                    t_wait(45 * u_getDelayMultDM())
                elseif kind == 2 then
                    w_wallHModCurveData(20, math.random(0, s - 1), 25, math.random() * 2 - 1, 0.01, -2, 2, true)
                    w_wallHModSpeedData(40, math.random(0, s - 1), 25, 1.1, 0.05, 0.5, 2, true)
                    t_waitS(0.6)
                elseif kind == 3 then
                    w_wallAcc(math.random(0, s - 1), 40, 0.5, 0.05, 0.4, 1.8)
                    t_wait(30)
                else
                    for i = 0, s - 1, 2 do w_wallAdj(i + n, 20, 1.2) end
                    t_waitUntilS(u_isFastSpinning() and 1 or 0)
                    t_wait(35)
                end
            end
            function onIncrement() u_playSound("beep.ogg") if math.random(2) == 1 then u_forceIncrement() end end
            function onUpdate(ft) if u_isKeyPressed(57) then s_setHueInc(-s_getHueInc()) end end
        )");
        // The count read from the file decides both the walls and the length of the attempt. With
        // count 1 there are two walls a step and the kill follows a wait of 5 seconds; with count
        // 2 there are three walls and 6 seconds, so the two scores cannot agree by chance.
        level("counted", R"(
            -- walls that follow an attempt count kept in a file
            local count = 0
            local f = io.open("attempts.txt")
            if f then count = tonumber(f:read("*a")) or 0 f:close() end
            count = count + 1
            local out = io.open("attempts.txt", "w") out:write(tostring(count)) out:close()
            function onStep()
                for i = 0, count % 3 do w_wall(i * 2 + count, 40) end
                t_wait(40)
            end
            function onLoad() e_eventWaitS(4 + count) u_eventKill() end
        )");
        // A forced death ends the attempt even in tutorial mode, so the event kill gives this
        // level a definite end.
        level("killed", R"(
            function onInit() l_setTutorialMode(true) end
            function onStep() w_wall(math.random(0, 5), 30) t_wait(20) end
            function onLoad() e_eventWaitS(12) u_eventKill() end
        )");
    }
};

// Steers away from the wall corner nearest to the player, swaps now and then.
void press(platform::input::FakeState& keys, int tick, const g20::Game& game) {
    keys.keys.clear();
    const auto& g = game.record();
    // Stays at 1e9 when there are no walls, so neither distance test below presses a key.
    double nearest = 1e9, towards = 0;
    for (const auto& w : g.walls.entities) {
        for (int c = 0; c < 4; ++c) {
            const double x = w.vertices[2 * c], y = w.vertices[2 * c + 1];
            const double d = std::hypot(x - g.player.position.x, y - g.player.position.y);
            if (d < nearest) {
                nearest = d;
                // Wraps the difference into -pi to pi, so the shorter way round counts. A corner
                // at 3.0 and a player at -3.0 differ by 6.0, which becomes -0.28, and the player
                // steers right, away from it.
                towards = std::remainder(std::atan2(y, x) - g.player.angle, 2 * M_PI);
            }
        }
    }
    if (nearest < 300) keys.keys.insert(towards > 0 ? "left" : "right");
    if (nearest < 150) keys.keys.insert("lshift");
    // In ticks 691 to 699 of each 700 both keys replace the chosen ones, so the recordings also
    // cover steering that depends on the last single direction.
    if (tick % 700 > 690) keys.keys = {"left", "right"};
    if (tick % 500 == 250) keys.keys.insert("space");
}

class Game20Replays : public LegacyReplayTest<g20::Game, FixturePacks> {
protected:
    Game20Replays() : LegacyReplayTest("20", false) {}

    // Records one attempt and gives its saved replay.
    std::shared_ptr<Replay> record(const std::string& pack, const std::string& level, bool retry = false) {
        // The states kept from an earlier attempt must go first. keep() then runs once after the
        // start and once after each update, so entry 0 is the state before the first tick.
        recorded.clear();
        Value options = Value::table();
        options.set("difficulty_mult", Value(1.0));
        gh::set_version(20);
        async::busy_await(gh::record_start(pack, level, options, retry));
        keep();
        // 120 * 150 ticks are 150 seconds, a limit for an attempt that never dies. press() reads
        // the state left by the tick before, so the keys follow from the game and the tick number.
        for (int tick = 0; tick < 120 * 150 && !gh::is_dead(); ++tick) {
            press(*keys, tick, *current());
            gh::update(false);
            keep();
        }
        keys->keys.clear();
        EXPECT_TRUE(gh::is_dead()) << level << " survived the scripted keys";
        gh::stop();
        return saved_replay(pack, level, options);
    }
};

TEST_F(Game20Replays, RecordedAttemptsResimulateEverywhereToTheSameScore) {
    const std::pair<std::string, std::string> attempts[] = {
        {examples_pack, "spiral"}, {examples_pack, "swap_dance"}, {examples_pack, "accelerate"},
        {fixtures.pack_id, "busy"}, {fixtures.pack_id, "killed"},
    };
    const std::string out_dir = make_temp_dir();
    for (const auto& [pack, level] : attempts) {
        SCOPED_TRACE(level);
        auto replay = record(pack, level);
        ASSERT_TRUE(replay);
        EXPECT_GT(replay->score, 0);
        expect_resimulates_everywhere(*replay, out_dir + "/" + level + ".qvr");
    }
    // A script error could replay just as faithfully and go unnoticed in the scores, so it is
    // checked apart. front() is evaluated only when the check fails, which means the list has an
    // entry.
    EXPECT_TRUE(script_errors.empty()) << script_errors.front();
}

// A replay must carry the files its attempt started with, not those it left behind. The second
// replay holds a count of 1, while the profile has moved on to 2.
TEST_F(Game20Replays, AttemptsThatFollowAFileCountResimulateToTheirOwnScores) {
    auto first = record(fixtures.pack_id, "counted");
    ASSERT_TRUE(first);
    auto second = record(fixtures.pack_id, "counted", true);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->data.get("persistent_data").is_nil()) << "the first attempt started without a record";
    ASSERT_TRUE(second->data.get("persistent_data").is_table());
    EXPECT_EQ(second->data.get("persistent_data").get("attempts.txt").as_string(), "1");
    EXPECT_EQ(gh::profile::get_data(fixtures.pack_id).get("attempts.txt").as_string(), "2");
    EXPECT_NE(first->score, second->score);
    const std::string dir = make_temp_dir();
    // Both replays run after the profile has reached 2. Had they read it instead of their own
    // data, each would count to 3 and miss its score.
    for (const auto& [name, replay] : {std::pair{"first", first}, {"second", second}}) {
        SCOPED_TRACE(name);
        expect_headless_score(replay->get_compressed(), dir + "/" + name + ".qvr", replay->score);
    }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The seven draws in onUnload would shift the walls of the retry if they came after its seeding,
// and the speed multiplier of 3 would show if it reached the new level.
TEST_F(Game20Replays, ARetryRecordsWhatItCarriesOver) {
    // A retry's steering with both keys held depends on the previous attempt's last direction,
    // and the previous attempt's onUnload runs before it: neither may change the re-simulation.
    fixtures.level("carry", R"(
        function onUnload() for i = 1, 7 do math.random() end l_setSpeedMult(3) end
        function onStep() w_wall(math.random(0, 5), 40) t_wait(20) end
        function onLoad() e_eventWaitS(6) u_eventKill() end
    )");
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    gh::set_version(20);
    async::busy_await(gh::record_start(fixtures.pack_id, "carry", options));
    // Ten ticks of right alone make 1 the last single direction, which the retry then inherits.
    keys->keys = {"right"};
    for (int i = 0; i < 10; ++i) gh::update(false);
    gh::stop();
    keys->keys = {"left", "right"};
    // Cleared before the retry, so that the first digest kept is the one right after its start.
    recorded.clear();
    async::busy_await(gh::retry());
    keep();
    for (int tick = 0; tick < 120 * 60 && !gh::is_dead(); ++tick) {
        // Both keys and then none: neither is a single direction, so last_move still has the
        // inherited value at the end of the attempt.
        keys->keys = tick < 300 ? std::set<std::string>{"left", "right"} : std::set<std::string>{};
        gh::update(false);
        keep();
    }
    ASSERT_TRUE(gh::is_dead());
    EXPECT_EQ(current()->record().last_move, 1);
    gh::stop();
    auto saved = saved_replay(fixtures.pack_id, "carry", options);
    ASSERT_TRUE(saved);
    Replay& replay = *saved;
    EXPECT_FALSE(replay.first_play);
    EXPECT_EQ(replay.data.get("game20_last_move").as_number(), 1);
    const std::string compressed = replay.get_compressed();
    // In a thread that played nothing before, and in this one.
    double score = -1;
    std::vector<std::uint64_t> digests;
    // The new thread has its own context and no earlier attempt, so the steering direction can
    // reach it only through the replay. Its results are written to locals of the test, which are
    // read after join().
    std::thread([&] {
        Context ctx;
        Context::Scope scope(ctx);
        gh::load();
        auto r = std::make_shared<Replay>(Replay::new_from_data(compressed));
        async::busy_await(gh::replay_start(r));
        // Pairs with the keep() that followed retry(), so both lists begin with the state before
        // the first tick.
        digests.push_back(current()->digest());
        // The callback adds a digest for each tick, and returning false lets the run go on until
        // the death.
        gh::run_until_death([&] {
            digests.push_back(current()->digest());
            return false;
        });
        score = gh::get_score().score;
        compat::game21::lua_runtime::shutdown();
    }).join();
    EXPECT_EQ(score, replay.score);
    // Equal lengths are required first because the loop indexes both lists. The loop stops at the
    // first tick that differs, since later differences would only follow from it.
    ASSERT_EQ(digests.size(), recorded.digests.size());
    for (std::size_t i = 0; i < digests.size(); ++i) ASSERT_EQ(digests[i], recorded.digests[i]) << "tick " << i + 1;
    EXPECT_EQ(resimulate(compressed, true), replay.score);
}

}  // namespace
}  // namespace qv::test
