// Every example 1.92 level, and fixture levels that exercise busy waits, stopped walls and the
// event executors, played through the game handler with scripted keys and recorded; the replay
// then re-simulates through the same states in this thread (twice) and to the same score in a
// fresh headless process.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <set>

#include "async.hpp"
#include "compat/game192.hpp"
#include "compat/legacy/replay_fixture.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "input.hpp"
#include "log.hpp"
#include "platform/input.hpp"

namespace qv::test {
namespace {

namespace gh = qv::game_handler;
namespace g192 = qv::compat::game192;
using gh::replay::Replay;
using platform::Value;

const char* const examples_pack = "qv_basics192";

// Writes the pack "qv_fixtures192" to disk when constructed. Its levels share the settings below
// and differ in script and events, each aimed at one thing a replay could get wrong.
struct FixturePacks : FixtureFolder {
    void level(const std::string& id, const std::string& script, const std::string& extra = "") const {
        // An increment every 6 seconds, with 5 to 7 sides to choose from, brings side changes and
        // speed changes into attempts that last long enough. `extra` is appended as further JSON
        // members.
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"music_id\": \"m\", \"style_id\": \"s\", \"lua_file\": \"" +
                                            id + ".lua\", \"speed_multiplier\": 1.6, \"sides\": 6, \"sides_min\": 5, " +
                                            "\"sides_max\": 7, \"increment_time\": 6, \"rotation_speed\": 0.1, " +
                                            "\"rotation_increment\": 0.02, \"rotation_speed_max\": 0.4, \"fast_spin\": 20, " +
                                            "\"speed_increment\": 0.1" + (extra.empty() ? "" : ", " + extra) + "}");
        write("Scripts/" + id + ".lua", script);
    }
    FixturePacks() : FixtureFolder("qv_fixtures192") {
        write("pack.json", R"({"name": "fixtures", "author": "qv", "version": 1})");
        write("Music/m.json", R"({"id": "m", "segments": [{"time": 0.5}, {"time": 3.5}, {"time": 6}]})");
        write("Styles/s.json", R"({"id": "s", "hue_min": 0, "hue_max": 360, "hue_increment": 1.5,
            "colors": [{"value": [20, 20, 40, 255]}, {"dynamic": true, "value": [0, 0, 0, 255]}]})");
        write("Styles/t.json", R"({"id": "t", "3D_depth": 40, "colors": [{"value": [60, 20, 40, 255]}]})");
        write("Events/side.json", R"({"id": "side", "events": [
            {"type": "level_float_multiply", "time": 0, "value_name": "speed_multiplier", "value": 1.1},
            {"type": "style_float_add", "time": 0.5, "value_name": "3D_skew", "value": 0.1},
            {"type": "time_stop", "time": 1, "duration": 30},
            {"type": "message_add", "time": 1, "message": "side", "duration": 30},
            {"type": "music_set", "time": 2, "id": "m"}]})");
        // The 30 frame wait comes first, so the later entries run after a pause of the list's own
        // timeline. The unknown type at the end checks that a list with such an entry replays too.
        write("Events/queued.json", R"({"id": "queued", "events": [
            {"type": "timeline_wait", "time": 0, "duration": 30},
            {"type": "increment_stop", "time": 1}, {"type": "increment_start", "time": 3},
            {"type": "side_changing_stop", "time": 1}, {"type": "side_changing_start", "time": 4},
            {"type": "music_set_segment", "time": 2, "id": "m", "segment_index": 1},
            {"type": "music_set_seconds", "time": 3, "id": "m", "seconds": 2},
            {"type": "script_exec", "time": 3.5, "value_name": "extra.lua"},
            {"type": "no_such_type", "time": 4}]})");
        write("Scripts/extra.lua", R"(wall(math.random(0, 5), 30) log("extra"))");
        // Every increment starts "side" at once and adds "queued" to the queue, so lists from the
        // script run alongside the level's own events.
        level("events", R"(
            function onStep() wall(math.random(0, 5), 40) wait(25) end
            function onIncrement() execEvent("side") enqueueEvent("queued") end
        )", R"("events": [
            {"type": "level_int_divide", "time": 2, "value_name": "sides", "value": 2},
            {"type": "level_float_add", "time": 3, "value_name": "speed_multiplier", "value": 0.2},
            {"type": "style_int_set", "time": 4, "value_name": "3D_depth", "value": 3},
            {"type": "style_set", "time": 5, "id": "t"},
            {"type": "timeline_clear", "time": 7},
            {"type": "message_important_add", "time": 8, "message": "hi", "duration": 60},
            {"type": "message_clear", "time": 9},
            {"type": "event_exec", "time": 10, "id": "side"},
            {"type": "play_sound", "time": 11, "id": "beep.ogg"},
            {"type": "level_float_set", "time": 12, "value_name": "rotation_speed", "value": 0.3}])");
        // Every 400th update waits in a loop until os.clock() has moved on by 0.02 s. The loop can
        // end because polls credit time to the clock, and the replay has to credit the same
        // amount.
        level("waits", R"(
            local polls = 0
            function onStep()
                wall(math.random(0, 5), 35) wallAdj(math.random(0, 5), 20, 1.3) wait(30)
            end
            function onUpdate(ft)
                polls = polls + 1
                if polls % 400 == 0 then
                    local t = os.clock() + 0.02
                    while os.clock() < t do end
                end
            end
        )");
        // After one second the level changes to "target", named by its full id with the pack
        // folder. The line "target" logs shows in a replay's output that the change took place.
        level("change", R"(
            function onStep() wall(math.random(0, 5), 40) wait(40) end
        )", R"("events": [{"type": "level_change", "time": 1, "id": "Packs/qv_fixtures192/target"}])");
        level("target", R"(
            log("target loaded")
            function onStep() for i = 0, 4 do wall(i, 40) end wait(60) end
        )");
        // The id lacks the pack folder and so names no level.
        level("nowhere", R"(
            function onStep() wall(math.random(0, 5), 40) wait(40) end
        )", R"("events": [{"type": "level_change", "time": 1, "id": "Packs/target"}])");
        // 1100 polls are 100 more than a callback has free, so an update leaves about 100 blocked
        // ticks behind it. onUnload polls as well, which puts blocked ticks at the very end of an
        // attempt.
        level("blocking", R"(
            function onStep() for i = 0, 4 do wall(i, 40) end wait(60) end
            function onUpdate() if getLevelValueInt("sides") > 0 then for i = 1, 1100 do os.clock() end end end
            function onUnload() for i = 1, 1500 do os.clock() end end
        )");
        // The negative acceleration with a lowest speed of 0 brings the first wall to a halt,
        // which fills the list of stopped walls.
        level("stopped", R"(
            function onStep()
                wallAcc(math.random(0, 5), 30, 3, -0.05, 0, 4)
                wall(math.random(0, 5), 40) wall(math.random(0, 5), 40)
                wait(35)
            end
        )");
    }
};

// Steers away from the wall corner nearest to the player; both keys now and then.
void press(platform::input::FakeState& keys, int tick, const g192::Game& game) {
    // The key set is rebuilt from nothing each tick and depends on the game state and the tick
    // number alone, so the same seed gives the same attempt.
    keys.keys.clear();
    const auto& g = game.record();
    double nearest = 1e9, towards = 0;
    for (const auto* list : {&g.walls.moving, &g.walls.stopped}) {
        for (const auto& w : *list) {
            for (int c = 0; c < 4; ++c) {
                const double x = w.vertices[2 * c], y = w.vertices[2 * c + 1];
                const double d = std::hypot(x - g.player.pos.x, y - g.player.pos.y);
                if (d < nearest) {
                    nearest = d;
                    // The cross product of player and corner is positive when the corner lies at
                    // the larger angle. For a player at (1, 0) and a corner at (0, 1) it is 1, and
                    // "left", which lowers the angle, leads away.
                    towards = g.player.pos.x * y - g.player.pos.y * x;
                }
            }
        }
    }
    // Without walls `nearest` is still 1e9 and no key is pressed.
    if (nearest < 300) keys.keys.insert(towards > 0 ? "left" : "right");
    if (nearest < 150) keys.keys.insert("lshift");
    // In the last 39 of every 2800 ticks both directions are held, in place of whatever was chosen
    // above, so that replays cover this input too.
    if (tick % 2800 > 2760) keys.keys = {"left", "right"};
}

// Heads for the side whose nearest wall will be farthest out when the player gets there, along a
// way no wall closes before the player is through; walls the player has passed do not count.
void seek_gap(platform::input::FakeState& keys, int, const g192::Game& game) {
    keys.keys.clear();
    const auto& g = game.record();
    // At least 3 keeps the division below valid.
    const int sides = std::max(3, static_cast<int>(g.level.number("sides")));
    const double div = 360.0 / sides;
    auto side_of = [&](double degrees) {
        // Rounds to the nearest side centre and wraps. With six sides 350 degrees gives
        // lround(5.83) = 6, which wraps to 0, and -50 gives -1, which becomes 5.
        const int k = static_cast<int>(std::lround(degrees / div)) % sides;
        return k < 0 ? k + sides : k;
    };
    // Holds for each side the inner radius of its nearest wall; 1e9 stands for a side without
    // walls.
    std::vector<double> clear(sides, 1e9);
    double wall_speed = 0;  // units a frame
    for (const auto* list : {&g.walls.moving, &g.walls.stopped}) {
        for (const auto& w : *list) {
            double x = 0, y = 0, inner = 1e9, outer = 0;
            for (int c = 0; c < 4; ++c) {
                // The sum of the four corners points in the same direction as their mean, which is
                // enough for atan2.
                x += w.vertices[2 * c];
                y += w.vertices[2 * c + 1];
                const double r = std::hypot(w.vertices[2 * c], w.vertices[2 * c + 1]);
                inner = std::min(inner, r);
                outer = std::max(outer, r);
            }
            // The whole wall is already inside the player's orbit and can no longer hit.
            if (outer < g.status.radius) continue;
            const int k = side_of(std::atan2(y, x) * 180 / std::numbers::pi);
            clear[k] = std::min(clear[k], inner);
            // The fastest wall sets the speed assumed for every side, so arrival times err towards
            // too early.
            wall_speed = std::max(wall_speed, w.speed * 5);
        }
    }
    const double turn = g.player.speed;  // degrees a frame
    const double margin = g.status.radius + 12;
    const int at = side_of(g.player.angle);
    // The player's place within the side, from -div / 2 to div / 2; remainder() also handles
    // angles beyond a full turn.
    const double offset = std::remainder(g.player.angle - at * div, 360.0);
    int best = at;
    double best_score = -1e18;
    // Covers every side by way of both directions. With six sides, -3 and 3 are the same target
    // reached from either end, and just one of the two ways may be open.
    for (int steps = -sides / 2; steps <= sides / 2; ++steps) {
        const int dir = steps < 0 ? -1 : 1;
        bool open = true;
        double arrival = 0;  // frames until the player enters the target side
        for (int i = 1; i <= std::abs(steps) && open; ++i) {
            const int j = ((at + dir * i) % sides + sides) % sides;
            // Frames until the player crosses the edge into the i-th side on the way. With 60
            // degree sides and an offset of 10 degrees towards it, the first edge is 30 - 10 = 20
            // degrees away.
            const double enter = std::max(0.0, ((i - 0.5) * div - dir * offset) / turn);
            const double leave = enter + div / turn;
            // A side that is merely crossed must stay clear until the player has left it again.
            // The target is left out here, as the score below judges it.
            if (i < std::abs(steps) && clear[j] - wall_speed * leave < margin) open = false;
            arrival = enter;
        }
        const int k = ((at + steps) % sides + sides) % sides;
        // A closed way costs 1e9, so it loses to any open one but can still be taken when none is
        // open. The cap of 3000 makes sides with distant walls equal, and the number of steps then
        // favours the nearer side.
        const double score = (open ? 0 : -1e9) + std::min(clear[k] - wall_speed * arrival, 3000.0) - std::abs(steps);
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    const double diff = std::remainder(best * div - g.player.angle, 360.0);
    // Within a sixth of a side, 10 degrees with six sides, no key is pressed, which keeps the
    // player from swinging about the centre.
    if (std::abs(diff) > div / 6) keys.keys.insert(diff > 0 ? "right" : "left");
}

// Seeks gaps on Event Driven; once its level change has started the bonus round the player stands
// still, so the attempt ends soon after.
void seek_gap_until_the_bonus_round(platform::input::FakeState& keys, int tick, const g192::Game& game) {
    if (game.record().level.record().get("id") == Value("bonus")) keys.keys.clear();
    else seek_gap(keys, tick, game);
}

// Records attempts through the game handler, with the fixture pack in place, for the tests that
// replay them.
class Game192Replays : public LegacyReplayTest<g192::Game, FixturePacks> {
protected:
    Game192Replays() : LegacyReplayTest("192", true) {}

    void TearDown() override {
        // The seed is kept outside this object, so it is removed here or later recordings would
        // start from it too.
        qv::input::set_recording_seed(std::nullopt);
        LegacyReplayTest::TearDown();
    }

    using Steering = void (*)(platform::input::FakeState&, int tick, const g192::Game&);

    // Records one attempt from `seed`: the same attempt on every run.
    std::shared_ptr<Replay> record(const std::string& pack, const std::string& level, double seed, int max_ticks = 960 * 90,
                                   Steering steer = press) {
        // Drops the digests of an earlier attempt, since the trace is to cover this one alone.
        recorded.clear();
        Value options = Value::table();
        options.set("difficulty_mult", Value(1.0));
        gh::set_version(192);
        // Must be set before record_start(), which begins the run that uses it.
        qv::input::set_recording_seed(Value(seed));
        async::busy_await(gh::record_start(pack, level, options, false));
        // Keeps the state right after the start; the loop then adds one after every tick that
        // leaves the game running.
        keep();
        for (int tick = 0; tick < max_ticks && gh::is_running() && !gh::is_dead(); ++tick) {
            steer(*keys, tick, *current());
            gh::update(false);
            if (gh::is_running()) keep();
        }
        // A player the steering kept alive stands still until a wall ends the attempt, which saves it.
        keys->keys.clear();
        // This second phase gets as many ticks again, hence the 2 * max_ticks in the failure
        // message.
        for (int tick = 0; tick < max_ticks && gh::is_running() && !gh::is_dead(); ++tick) {
            gh::update(false);
            if (gh::is_running()) keep();
        }
        // Still running and alive: no finished attempt to fetch. The null result makes the callers
        // stop at their ASSERT_TRUE.
        if (gh::is_running() && !gh::is_dead()) {
            gh::stop();
            ADD_FAILURE() << level << ": the attempt did not end in " << 2 * max_ticks << " ticks";
            return nullptr;
        }
        gh::stop();
        return saved_replay(pack, level, options);
    }
};

TEST_F(Game192Replays, RecordedAttemptsResimulateEverywhereToTheSameScore) {
    // Each seed gives one of the longer attempts the steering plays on its level; on "stopped" it
    // outlives the first increment with walls stopped on the way. Seeds where the player outlives
    // that increment untouched make attempts that never end: a side change waits until no wall
    // is left, and walls that stopped stay. `golden` folds the digests of every recorded tick, as
    // this game computed them when the table was made: a change to a level or to the steering
    // takes new values, a change to the game must not.
    struct Attempt {
        std::string pack, level;
        double seed;
        std::uint64_t golden;
    };
    const Attempt attempts[] = {
        {examples_pack, "first_steps", 56, 0x13a19dec642d8b5aull},
        {examples_pack, "event_driven", 34, 0x376882ef827e2c90ull},
        {examples_pack, "bonus", 3, 0x165fb9d23c875c23ull},
        {fixtures.pack_id, "events", 39, 0x392c54ab2e941aeeull},
        {fixtures.pack_id, "waits", 37, 0x808f54e1c2cd3b66ull},
        {fixtures.pack_id, "stopped", 1, 0xe467806a497409d6ull},
    };
    // One folder serves all attempts, as the file names differ by level.
    const std::string out_dir = make_temp_dir();
    for (const auto& [pack, level, seed, golden] : attempts) {
        SCOPED_TRACE(level + " from seed " + log::format_number(seed));
        auto replay = record(pack, level, seed);
        ASSERT_TRUE(replay);
        // Checked before the replay, so a change in the recorded run shows up apart from a replay
        // that strays from its recording.
        EXPECT_EQ(recorded.trace(), golden) << "the recorded ticks went another way";
        EXPECT_GT(replay->score, 0);
        expect_resimulates_everywhere(*replay, out_dir + "/" + level + ".qvr");
    }
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(script_errors.empty()) << script_errors.front();
}

TEST_F(Game192Replays, ALevelChangeRestartsInPlaceAndItsReplayFollows) {
    auto replay = record(fixtures.pack_id, "change", 7);
    ASSERT_TRUE(replay);
    EXPECT_GT(replay->score, 0);
    // The restart id holds the level's id without the pack path used in the event.
    EXPECT_EQ(current()->record().restart_id, "target");
    const std::string compressed = replay->get_compressed();
    // The score belongs to the whole attempt, so the replay has to go through the change to
    // "target" to arrive at it.
    EXPECT_EQ(resimulate(compressed, true), replay->score);
    const std::string out = expect_headless_score(compressed, make_temp_dir() + "/change.qvr", replay->score);
    EXPECT_NE(out.find("Lua: target loaded"), std::string::npos) << out;
}

TEST_F(Game192Replays, EventDrivenTurnsIntoTheBonusRoundAtFortySecondsAndItsReplayFollows) {
    auto replay = record(examples_pack, "event_driven", 11, 960 * 90, seek_gap_until_the_bonus_round);
    ASSERT_TRUE(replay);
    EXPECT_EQ(recorded.trace(), 0x33b29a12f8dcfa2bull) << "the recorded ticks went another way";
    const auto& g = current()->record();
    EXPECT_EQ(g.restart_id, "bonus");
    EXPECT_EQ(g.level.record().get("id"), Value("bonus"));
    // The level's events fixed four sides at 26 s; the bonus round starts from its own six.
    auto field = [](const std::vector<std::pair<std::string, double>>& fields, const std::string& name) {
        // Returns an empty optional for a field the digest does not contain, so absent and 0 stay
        // distinct.
        for (const auto& [n, v] : fields) if (n == name) return std::optional<double>(v);
        return std::optional<double>();
    };
    std::size_t last_four = 0;
    for (std::size_t t = 0; t < recorded.fields.size(); ++t) {
        // Ends up as the index of the last recorded tick with four sides. 0 also means that none
        // was found, which the assertion below rules out.
        if (field(recorded.fields[t], "level.sides") == 4.0) last_four = t;
    }
    ASSERT_GT(last_four, 0u) << "four sides from 26 s";
    // The bonus round must have at least one recorded tick, or the reads at last_four + 1 would go
    // past the end.
    ASSERT_LT(last_four + 1, recorded.fields.size());
    EXPECT_NEAR(*field(recorded.fields[last_four], "status.current_time"), 40, 0.01);
    EXPECT_EQ(field(recorded.fields[last_four + 1], "level.sides"), 6.0);
    // The field is absent: the speed value of the level before did not carry over into the bonus
    // round.
    EXPECT_EQ(field(recorded.fields[last_four + 1], "level.speed_multiplier"), std::nullopt);
    EXPECT_GT(replay->score, 0);

    const std::string compressed = replay->get_compressed();
    EXPECT_EQ(resimulate(compressed, true), replay->score);
    const std::string out = expect_headless_score(compressed, make_temp_dir() + "/event_driven.qvr", replay->score);
    EXPECT_NE(out.find("Lua: sides at start: 6"), std::string::npos) << out;
    EXPECT_NE(out.find("Lua: difficulty 1"), std::string::npos) << "the bonus round's onLoad ran\n" << out;
}

TEST_F(Game192Replays, ALevelChangeToNoLevelEndsTheAttemptWithItsScore) {
    auto replay = record(fixtures.pack_id, "nowhere", 8);
    ASSERT_TRUE(replay) << "the score was saved";
    // The failed change ends the run by itself, before any wall has to.
    EXPECT_FALSE(gh::is_running());
    EXPECT_GE(replay->score, 1);
    const std::string compressed = replay->get_compressed();
    auto r = std::make_shared<Replay>(Replay::new_from_data(compressed));
    async::busy_await(gh::replay_start(r));
    // The change comes after one second, so ten seconds leave ample room. The replay must end
    // through the same failed change, without a call to stop().
    for (int i = 0; i < 960 * 10 && gh::is_running(); ++i) gh::update(false);
    EXPECT_FALSE(gh::is_running());
    EXPECT_EQ(gh::get_score().score, replay->score);
}

TEST_F(Game192Replays, ARetryWithBothKeysAfterBlockedTicksResimulatesAlone) {
    auto first = record(fixtures.pack_id, "blocking", 9);
    ASSERT_TRUE(first);
    // The retry below starts from this state and must not take the pending blocked ticks along:
    // its replay is played alone, with no attempt before it.
    EXPECT_GT(current()->record().blocked_updates, 0) << "blocked ticks were pending at the death";
    // The first attempt's digests must go, since the retry is compared with its own recording.
    recorded.clear();
    // Both keys are down before the retry begins, so the replay has to reproduce keys held from
    // the very first tick.
    keys->keys = {"left", "right"};
    async::busy_await(gh::retry());
    keep();
    for (int tick = 0; tick < 960 * 60 && gh::is_running() && !gh::is_dead(); ++tick) {
        // Both keys stay down for 400 ticks; after that press() builds the set anew and steers as
        // usual.
        keys->keys = tick < 400 ? std::set<std::string>{"left", "right"} : std::set<std::string>{};
        if (tick >= 400) press(*keys, tick, *current());
        gh::update(false);
        if (gh::is_running()) keep();
    }
    ASSERT_TRUE(gh::is_dead());
    gh::stop();
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    // The first attempt and the retry must each have been saved as a score.
    ASSERT_GE(gh::profile::get_scores(fixtures.pack_id, "blocking", options).size(), 2u);
    auto saved = saved_replay(fixtures.pack_id, "blocking", options);
    Replay& replay = *saved;
    const std::string compressed = replay.get_compressed();
    EXPECT_EQ(resimulate(compressed, true), replay.score);
    expect_headless_score(compressed, make_temp_dir() + "/retry.qvr", replay.score);
}

}  // namespace
}  // namespace qv::test
