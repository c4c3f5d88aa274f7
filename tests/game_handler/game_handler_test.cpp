/*
 * Runs the game handler through whole attempts with a scripted TestGame and faked time and keys,
 * so that ticks, scores and saved files can be checked exactly. The fixture sets up the handler, a
 * profile and the fake keys; a test then starts a recording, replay or preview, lets ticks run
 * through `gh::update` or `gh::run_until_death`, and looks at the game object, the profile and the
 * config. A recorded death leaves a score row whose hash names a replay file, and the replay tests
 * load that file to play it back. The later tests replace the asset source to check the pack
 * register, and size the game canvas without opening a window.
 */
#include "game_handler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "asset_access.hpp"
#include "config.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/test_game.hpp"
#include "input.hpp"
#include "input_schemes.hpp"
#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "settings_fixture.hpp"

namespace gh = qv::game_handler;
namespace profile = qv::game_handler::profile;
using gh::replay::Replay;
using qv::platform::Value;
using qv::test::TestGame;

namespace {

// The message of an error raised directly or through a rejected promise (its first line: a
// traceback follows it).
std::string error_of(const std::function<void()>& f) {
    // Stays as it is when `f` throws nothing, so a test expecting a message fails with readable
    // text, and one expecting just some failure can compare against it.
    std::string text = "(no error)";
    try {
        f();
    } catch (const qv::async::UncaughtError& e) {
        // A rejected promise carries its values along. The first one is the message when it is a
        // string; with no values, or a first value of another type, the exception's own text is
        // used.
        text = e.values().empty() || !e.values()[0].is_string() ? e.what() : e.values()[0].as_string();
    } catch (const std::exception& e) {
        text = e.what();
    }
    // With no newline in the text, `find` gives npos and `substr` keeps the whole string.
    return text.substr(0, text.find('\n'));
}

// Builds a new table on every call. Score lookups in these tests pass a fresh `options(1)` rather
// than the table the attempt was started with, so they rely on scores being matched by the
// settings' content, not by table identity.
Value options(double mult) {
    Value o = Value::table();
    o.set(Value("difficulty_mult"), Value(mult));
    return o;
}

// Shared setup for the handler tests: TestGame registered as version 21, a profile named "tester"
// and a fake keyboard and mouse. The handler reads its time from `now`, so no time passes for it
// unless a test adds to that field.
class GameHandlerTest : public qv::test::SettingsTest {
protected:
    std::shared_ptr<TestGame> game = std::make_shared<TestGame>();
    double now = 100;
    // Set in SetUp and valid until TearDown removes the fake; not owned here.
    qv::platform::input::FakeState* keys = nullptr;

    // The base fixture comes first. The clock callback captures `this` and reads `now` at each
    // call, so a later change to the field is seen without setting the clock again.
    void SetUp() override {
        SettingsTest::SetUp();
        gh::load();
        gh::register_game(21, game);
        gh::set_clock([this] { return now; });
        profile::open_or_new("tester");
        keys = &qv::platform::input::install_fake();
    }
    // Undoes SetUp in reverse order, with the base fixture last.
    void TearDown() override {
        qv::platform::input::remove_fake();
        profile::close();
        SettingsTest::TearDown();
    }

    // The version has to be selected before the start. `busy_await` returns once the start has
    // resolved, and by then the handler has already run one tick, so tests count from tick 1 and
    // not 0.
    void start_recording(const std::string& pack = "pack", const std::string& level = "level") {
        gh::set_version(21);
        qv::async::busy_await(gh::record_start(pack, level, options(1)));
    }

    // Plays in real time at 60 frames a second, holding "right" from frame 10 to 20, and "left"
    // from frame 30 on, until the game dies.
    void play_until_death() {
        // The limit of 2000 frames, about 33 seconds of handler time, keeps a game that never dies
        // from hanging the test; callers check `is_dead()` afterwards. Keys change before the
        // clock moves, so the ticks run by this frame's update already see them.
        for (int frame = 0; frame < 2000 && !game->is_dead(); ++frame) {
            if (frame == 10) keys->keys.insert("right");
            if (frame == 20) keys->keys.erase("right");
            if (frame == 30) keys->keys.insert("left");
            now += 1.0 / 60;
            gh::update(true);
        }
        // "left" is still held when the game dies; without clearing it, the next attempt in the
        // same test would start with the key down.
        keys->keys.clear();
    }

    // Loads the replay of the only score saved for pack/level at difficulty 1. Gives null unless
    // there is exactly one row, so callers assert the result. The file sits in a folder named
    // after the first two characters of its hash: a hash starting "ab" is found under replays/ab/.
    std::shared_ptr<Replay> saved_replay() {
        auto rows = profile::get_scores("pack", "level", options(1));
        if (rows.size() != 1) return nullptr;
        const auto& hash = rows[0].replay_hash;
        return std::make_shared<Replay>(Replay::from_file("replays/" + hash.substr(0, 2) + "/" + hash));
    }
};

// A game's death only marks the attempt ended; the handler calls the death callback (which
// writes the replay and the score) once, right after the tick that died.
TEST_F(GameHandlerTest, TheDeathCallbackRunsOnceAfterTheTick) {
    // The wrapper can only be put in after the start, since the start is what sets the callback.
    // `saving` holds a copy of the original, because assigning the wrapper replaces the function
    // stored in the game.
    start_recording();
    auto saving = game->death_callback;
    int calls = 0;
    // Starts at the value that would fail the check below, as does the tick count of -1, so a
    // callback that never ran cannot pass unnoticed.
    bool inside_tick = true;
    int ticks_at_callback = -1;
    game->death_callback = [&, saving] {
        ++calls;
        inside_tick = game->in_update;
        ticks_at_callback = game->ticks;
        saving();
    };
    play_until_death();
    ASSERT_TRUE(game->is_dead());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(inside_tick);
    EXPECT_EQ(ticks_at_callback, game->death_tick) << "right after the tick that died";
    // The mark is gone once the death has been handled; if it stayed set, the extra update below
    // would run the callback a second time.
    EXPECT_FALSE(game->attempt_ended);
    gh::update(false);
    EXPECT_EQ(calls, 1);
}

// Follows one death into each place it is stored: the score row, the replay file and the pack's
// persistent data. The wrapped callback notes the time and tick count before saving, so the stored
// values are compared with the state at death and not with a later one.
TEST_F(GameHandlerTest, RecordedDeathSavesScoreReplayAndPersistentData) {
    double score_at_death = -1;
    int ticks_at_death = -1;
    start_recording();
    EXPECT_TRUE(gh::is_running());
    EXPECT_FALSE(gh::is_replaying());
    auto saving = game->death_callback;
    game->death_callback = [&, saving] {
        score_at_death = game->time;
        ticks_at_death = game->ticks;
        saving();
    };
    play_until_death();
    ASSERT_TRUE(game->is_dead());
    EXPECT_TRUE(gh::is_running()) << "a death does not stop the game";
    EXPECT_FALSE(qv::input::is_recording());

    auto rows = profile::get_scores("pack", "level", options(1));
    ASSERT_EQ(rows.size(), 1u);
    // Two numbers are kept for one attempt: the score row holds the game's timed score, here half
    // a second above its time, while the replay's `score` further down is the plain time.
    EXPECT_DOUBLE_EQ(rows[0].time, score_at_death + 0.5);  // the timed score

    auto replay = saved_replay();
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->pack_id, "pack");
    EXPECT_EQ(replay->level_id, "level");
    EXPECT_EQ(replay->game_version, 21);
    EXPECT_TRUE(replay->first_play);
    EXPECT_EQ(replay->player_name, "tester");
    EXPECT_DOUBLE_EQ(replay->score, score_at_death);
    EXPECT_EQ(replay->data.get("level_settings").get("difficulty_mult").as_number(), 1);
    EXPECT_EQ(replay->data.get("config").get("camera_shake_mult").as_number(), 1);
    // The text the game should have stored as save.txt: a death at tick 700 would give
    // "ticks=700".
    std::string saved = "ticks=" + std::to_string(ticks_at_death);
    // The replay keeps the record its attempt started with (none here): a replay lays it in at
    // its start, so the one the attempt ended with would re-simulate differently.
    EXPECT_TRUE(replay->data.get("persistent_data").is_nil());

    Value stored = profile::get_data("pack");
    ASSERT_TRUE(stored.is_table());
    EXPECT_EQ(stored.get("save.txt").as_string(), saved);

    // The next attempt starts with what the last one left.
    gh::stop();
    // Same pack, so the stored table is handed to the game at this start, unlike the first
    // attempt, which had none.
    start_recording();
    EXPECT_EQ(game->persistent_data.get("save.txt").as_string(), saved);
}

// The clock is not moved while the replay runs: `run_until_death` ticks without waiting for time
// to pass. On death it stops the game, and that puts the player's own settings back.
TEST_F(GameHandlerTest, ReplayResimulatesToTheSameScoreWithItsOwnSettings) {
    start_recording();
    play_until_death();
    gh::stop();
    auto replay = saved_replay();
    ASSERT_TRUE(replay);
    // Guards the comparison below, which would prove little if both scores were 0.
    ASSERT_GT(replay->score, 0);

    // The player changes a setting the game reads; the replay must play with the recorded one.
    qv::config::set("camera_shake_mult", Value(3));
    qv::async::busy_await(gh::replay_start(replay));
    EXPECT_TRUE(gh::is_replaying());
    EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 1);
    gh::run_until_death();
    EXPECT_FALSE(gh::is_running());
    EXPECT_EQ(gh::get_score().score, replay->score);
    EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 3);
    EXPECT_TRUE(gh::is_replay_done());
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 1u) << "replays save nothing";

    // Without the recorded inputs the same level ends differently: the inputs were replayed.
    gh::stop();
    // A copy, so that clearing the inputs leaves the original replay and its score intact for the
    // comparison.
    Replay silent = *replay;
    silent.input_data.clear();
    qv::async::busy_await(gh::replay_start(std::make_shared<Replay>(silent)));
    gh::run_until_death();
    EXPECT_NE(gh::get_score().score, replay->score);
}

// Three values of one setting tell whose is in effect: 2 is the player's, 1 the recorded one, and
// 4 a change made after the replay was left. Each case must go from 2 to 1 and back to 2, and a
// further stop must leave the 4 alone.
TEST_F(GameHandlerTest, ReplaySettingsAreRestoredOnEveryWayOut) {
    start_recording();
    play_until_death();
    gh::stop();
    auto replay = saved_replay();
    ASSERT_TRUE(replay);
    auto own = [] { qv::config::set("camera_shake_mult", Value(2)); };

    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"stopped before its death", [] { gh::stop(); }},
        {"left running, then another replay", [&] {
             // A condition that is true at once ends the run with the replay still going, so the
             // next start has to deal with its settings. If that start remembered the 1 then in
             // effect as the player's value, the check after `leave` would find 1 instead of 2.
             gh::run_until_death([] { return true; });
             EXPECT_TRUE(gh::is_running());
             qv::async::busy_await(gh::replay_start(replay));
             EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 1);
             gh::stop();
         }},
        {"followed by a recording", [&] {
             // The recording must already run with the player's 2, so the settings are checked
             // before the stop and not only after it.
             qv::async::busy_await(gh::record_start("pack", "level", options(1)));
             EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 2);
             gh::stop();
         }},
        {"ends at its death", [] { gh::run_until_death(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        own();
        qv::async::busy_await(gh::replay_start(replay));
        EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 1);
        c.leave();
        EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 2);
        // Nothing remembered is left: a later stop changes nothing.
        qv::config::set("camera_shake_mult", Value(4));
        gh::stop();
        EXPECT_EQ(qv::config::get_number("camera_shake_mult"), 4);
    }
}

// The replay's version field is edited in memory, which is enough: the start takes the version
// from the replay and not from the one selected before. It also shows that the compat custom score
// is refused outside version 21.
TEST_F(GameHandlerTest, ReplayOfAnotherVersionSelectsIt) {
    auto other = std::make_shared<TestGame>();
    gh::register_game(20, other);
    start_recording();
    play_until_death();
    gh::stop();
    auto replay = saved_replay();
    replay->game_version = 20;
    qv::async::busy_await(gh::replay_start(replay));
    EXPECT_EQ(gh::current_version(), 20);
    EXPECT_EQ(other->starts, 1);
    EXPECT_EQ(error_of([] { gh::get_compat_custom_score(); }),
              "attempted to get compat custom score in non 21 game version");
}

// At 256 ticks a second, 10 seconds owe 2560 ticks. With the one from the start that makes 2561,
// and the update without the clock brings it to 2562. The listener runs after its tick, so the
// last count it noted is 2562 too.
TEST_F(GameHandlerTest, TickClockRunsEveryOwedTick) {
    game->tickrate = 256;  // exact in binary, so tick counts are exact
    std::vector<int> onupdate_ticks;
    gh::set_onupdate([&] { onupdate_ticks.push_back(game->ticks); });
    start_recording();
    EXPECT_EQ(game->ticks, 1) << "a start runs one tick";
    EXPECT_TRUE(onupdate_ticks.empty()) << "the start's tick calls no listener";

    gh::update(true);
    EXPECT_EQ(game->ticks, 1) << "no time passed";

    now += 10;  // a stall: every missed tick runs at once
    gh::update(true);
    EXPECT_EQ(game->ticks, 1 + 2560);
    EXPECT_EQ(onupdate_ticks.size(), 2560u);

    gh::update(false);
    EXPECT_EQ(game->ticks, 2562) << "without the clock, exactly one tick";
    EXPECT_EQ(onupdate_ticks.back(), 2562);
}

// One second owes 256 ticks, but the game resets its timings at tick 6, so only five run after the
// start's own and the rest are dropped. Moving the clock by 2/256 of a second then owes exactly
// two, from 6 to 8.
TEST_F(GameHandlerTest, ResetTimingsEndsTheCatchUp) {
    game->tickrate = 256;
    game->reset_timings_at_tick = 6;
    start_recording();
    now += 1;
    gh::update(true);
    EXPECT_EQ(game->ticks, 6);
    // The clock restarted at the time read after that tick: nothing more is owed.
    gh::update(true);
    EXPECT_EQ(game->ticks, 6);
    now += 2.0 / 256;
    gh::update(true);
    EXPECT_EQ(game->ticks, 8);
}

// The start runs tick 1 and the catch-up runs 2, 3 and 4, where the game stops itself. That makes
// three listener calls, the one for tick 4 included, and the remaining owed ticks are dropped.
TEST_F(GameHandlerTest, GameStoppedDuringATickEndsTheCatchUp) {
    game->tickrate = 256;
    game->stop_at_tick = 4;
    int calls = 0;
    gh::set_onupdate([&] { ++calls; });
    start_recording();
    now += 1;
    gh::update(true);
    EXPECT_EQ(game->ticks, 4);
    EXPECT_EQ(calls, 3) << "the stopping tick's listener call still happens";
    EXPECT_FALSE(gh::is_running());
}

// Starts a preview on the same game object and checks that nothing in it can save: no death
// callback, no persistent data and no input recording. The update still runs for a second of owed
// time, but the listener is not told.
TEST_F(GameHandlerTest, PreviewHasNoDeathNoRecordingNoListener) {
    int calls = 0;
    gh::set_onupdate([&] { ++calls; });
    gh::set_version(21);
    qv::config::set("background_preview_music_volume", Value(0.25));
    qv::async::busy_await(gh::preview_start("pack", "level", options(1)));
    EXPECT_TRUE(game->preview_mode);
    EXPECT_FALSE(game->death_callback);
    EXPECT_TRUE(game->persistent_data.is_nil());
    EXPECT_TRUE(game->first_play);
    EXPECT_FALSE(qv::input::is_recording());
    now += 1;
    gh::update(true);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(gh::is_preview());

    // The fourth argument marks a retry. As with a recording, it is what makes `first_play` false.
    qv::async::busy_await(gh::preview_start("pack", "level", options(1), true));
    EXPECT_FALSE(game->first_play) << "a retried preview";
}

// Resuming needs a running game. With none it is refused before the game is touched, hence the
// check that `preview_mode` is still false. After a death the game counts as running, so the same
// call switches the dead attempt to preview without a new start.
TEST_F(GameHandlerTest, ResumeKeepsTheDeadAttemptRunningAsPreview) {
    EXPECT_EQ(error_of([] {
                  gh::set_version(21);
                  qv::async::busy_await(gh::preview_start("p", "l", options(1), false, true));
              }),
              "cannot resume game as preview if no game is running");
    EXPECT_FALSE(game->preview_mode) << "nothing changed";

    start_recording();
    play_until_death();
    int starts = game->starts;
    qv::async::busy_await(gh::preview_start("pack", "level", options(1), false, true));
    EXPECT_EQ(game->starts, starts) << "not restarted";
    EXPECT_TRUE(game->preview_mode);
    EXPECT_FALSE(game->death_callback);
}

// Follows the number of saved scores through a chain of key events: exit makes 1, restart 2, the
// death of the restarted attempt 3, and the exit after that death leaves it at 3. Rows add up even
// though the level and its settings stay the same.
TEST_F(GameHandlerTest, ExitAndRestartKeys) {
    // exit: the abandoned attempt is saved, then the game stops and the listener runs.
    int calls = 0;
    gh::set_onupdate([&] { ++calls; });
    start_recording();
    now += 0.5;
    gh::update(true);
    // Counted from here because the update above has already called the listener for its ticks;
    // the exit should add exactly one more call.
    int before = calls;
    gh::process_event("customkeydown", {Value("exit")});
    EXPECT_FALSE(gh::is_running());
    EXPECT_EQ(calls, before + 1);
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 1u);

    // restart: saved, then a retry that is no first play.
    start_recording();
    gh::process_event("customkeydown", {Value("restart")});
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 2u);
    EXPECT_TRUE(gh::is_running());
    EXPECT_FALSE(game->first_play);
    EXPECT_TRUE(qv::input::is_recording());

    // After a death the attempt is saved once, whatever keys follow.
    play_until_death();
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 3u);
    gh::process_event("customkeydown", {Value("exit")});
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 3u);

    // With the death overlay open the keys click it instead.
    std::vector<int> clicks;
    // The first hook reports the overlay as open and the second receives the index of the clicked
    // entry: exit gives 2 and restart 1. The game keeps running, as the handler passes the keys on
    // instead of acting on them.
    gh::set_ui_hooks({[] { return true; }, [&](int e) { clicks.push_back(e); }, {}});
    start_recording();
    gh::process_event("customkeydown", {Value("exit")});
    gh::process_event("customkeydown", {Value("restart")});
    EXPECT_EQ(clicks, (std::vector<int>{2, 1}));
    EXPECT_TRUE(gh::is_running());
}

// The one score row comes from the recording at the top. Still finding one at the end shows that
// neither key saved an attempt in the replay or the preview.
TEST_F(GameHandlerTest, ExitAndRestartDoNothingInReplayOrPreview) {
    start_recording();
    play_until_death();
    gh::stop();
    auto replay = saved_replay();
    qv::async::busy_await(gh::replay_start(replay));
    for (const char* key : {"exit", "restart"}) gh::process_event("customkeydown", {Value(key)});
    EXPECT_TRUE(gh::is_running());
    gh::stop();

    qv::async::busy_await(gh::preview_start("pack", "level", options(1)));
    for (const char* key : {"exit", "restart"}) gh::process_event("customkeydown", {Value(key)});
    EXPECT_TRUE(gh::is_running());
    EXPECT_EQ(profile::get_scores("pack", "level", options(1)).size(), 1u);
}

// Checks the message as well as the state left behind. An unknown version leaves none selected; a
// missing level leaves no game running, while input recording, switched on before the level was
// looked up, stays on.
TEST_F(GameHandlerTest, FailuresAndTheirTexts) {
    EXPECT_EQ(error_of([] { gh::set_version(99); }), "Game with version '99' does not exist or is unsupported.");
    EXPECT_FALSE(gh::current_version());

    // A start that fails leaves what happened before it (the recording) in effect.
    gh::set_version(21);
    EXPECT_EQ(error_of([] { qv::async::busy_await(gh::record_start("pack", "missing", options(1))); }),
              "Level with id 'missing' not found");
    EXPECT_FALSE(gh::is_running());
    EXPECT_TRUE(qv::input::is_recording());

    EXPECT_NE(error_of([] { qv::async::busy_await(gh::replay_start("no/such/replay")); }), "(no error)");
}

TEST_F(GameHandlerTest, StartWaitsForTheGame) {
    // The start resolves only once the game's own start has, and the handler's tick follows it.
    std::optional<qv::async::promise::Settle> open;
    // The executor only stores its resolve function, so the game's start stays pending until the
    // test calls it. The handler's promise and its first tick must both wait for that call.
    game->start_gate = qv::async::promise([&](auto resolve, auto) { open = resolve; });
    gh::set_version(21);
    auto p = gh::record_start("pack", "level", options(1));
    EXPECT_FALSE(p.executed());
    EXPECT_EQ(game->ticks, 0);
    (*open)({});
    // No `busy_await` is needed: settling the gate runs the rest of the start before the call
    // returns.
    EXPECT_TRUE(p.resolved());
    EXPECT_EQ(game->ticks, 1);
}

TEST_F(GameHandlerTest, RunUntilDeathStopCondition) {
    start_recording();
    game->max_ticks = 50;
    int checks = 0;
    // The condition is asked exactly ten times and the tenth answer ends the run. Stopping this
    // way is no death, so the game stays running and the next call carries the same attempt on to
    // its end.
    gh::run_until_death([&] { return ++checks == 10; });
    EXPECT_EQ(checks, 10);
    EXPECT_TRUE(gh::is_running()) << "left running";
    gh::run_until_death();
    EXPECT_TRUE(game->is_dead());
    EXPECT_FALSE(gh::is_running());

    // A game that stops without dying ends the run too.
    start_recording();
    // The run must also watch whether the game is still running: waiting only for a death would
    // never end here.
    game->stop_at_tick = 5;
    gh::run_until_death();
    EXPECT_EQ(game->ticks, 5);
}

// Goes through the ways a binding can change, since each must reach the input check without a
// restart: set through the config, edited inside the stored table, and written straight into the
// settings map.
TEST_F(GameHandlerTest, InputGateReadsTheBindingSettings) {
    keys->keys = {"d"};
    EXPECT_TRUE(qv::input::get("right")) << "a default binding";
    EXPECT_FALSE(qv::input::get("left"));
    keys->buttons = {2};
    qv::input_schemes::InputBinding mouse{"mouse", {Value(2)}};
    qv::config::set("left", qv::input_schemes::to_value({mouse}));
    EXPECT_TRUE(qv::input::get("left")) << "a changed binding counts at once";
    // A list edited in place, as the binding editor does, counts once the edit is announced.
    keys->keys = {"k"};
    // `to_value` turns a list of bindings into a table, so its first element is taken to add one
    // binding to the existing list rather than a list inside it.
    qv::config::get("left").as_table().array.push_back(qv::input_schemes::to_value({{"keyboard", {Value("k")}}}).as_table().array[0]);
    qv::config::touch();
    EXPECT_TRUE(qv::input::get("left")) << "an edit in place";
    // Settings put back through the stored map (as after a replay) count too.
    keys->buttons.clear();
    // Writes past `config::set`. The map now holds only the mouse binding and no button is down,
    // so a result still based on the older list with "k" would wrongly read as held.
    qv::config::get_all()["left"] = qv::input_schemes::to_value({mouse});
    EXPECT_FALSE(qv::input::get("left")) << "k is held but no longer bound";
    keys->keys = {"q"};
    keys->buttons.clear();
    EXPECT_TRUE(qv::input::get("q")) << "a name that is no setting reads that key";
    EXPECT_FALSE(qv::input::get("right"));
}

// --- level-select data and the pack register

class FakeAssets : public qv::asset_access::AssetAccess {
public:
    Value register_list;
    std::vector<std::string> requested;
    // One listener for each key; listening again on the same key replaces the earlier one.
    std::map<std::string, std::function<void(const Value&)>> listeners;

    // Notes the request as "key <- loader" and ignores the loader's arguments. For the register,
    // the listener is called before the promise is returned, so the handler's copy can be filled
    // by the time its await goes on. Other keys resolve to nil.
    qv::async::promise request(const std::string& key, const std::string& loader, std::vector<Value>) override {
        requested.push_back(key + " <- " + loader);
        if (key == "pack_level_data") {
            if (auto it = listeners.find(key); it != listeners.end()) it->second(register_list);
            return qv::async::resolved({register_list});
        }
        return qv::async::resolved({Value()});
    }
    void listen(const std::string& key, std::function<void(const Value&)> l) override { listeners[key] = std::move(l); }
    bool is_mirrored(const std::string&) override { return false; }
};

// Builds one register entry with levels "l0", "l1" and so on. `levels` is how many the list holds
// and `count` what `level_count` claims; they are separate so a test can make them differ. Only
// the first level gets a name, leaving the others to show the default texts.
Value pack_record(const std::string& id, const std::string& folder, int version, int levels, int count) {
    Value p = Value::table();
    p.set(Value("id"), Value(id));
    p.set(Value("name"), Value("Pack " + id));
    p.set(Value("folder_name"), Value(folder));
    p.set(Value("game_version"), Value(version));
    p.set(Value("dependency_ids"), Value::table());
    Value list = Value::table();
    for (int i = 0; i < levels; ++i) {
        Value l = Value::table();
        l.set(Value("id"), Value("l" + std::to_string(i)));
        if (i == 0) l.set(Value("name"), Value("First"));
        list.as_table().push_back(l);
    }
    p.set(Value("levels"), list);
    p.set(Value("level_count"), Value(count));
    return p;
}

TEST_F(GameHandlerTest, InitImportsTheRegisterAndPreloads) {
    auto fake = std::make_shared<FakeAssets>();
    fake->register_list = Value::table();
    // Three levels listed but two counted, so the import must drop the third. The id and the
    // folder name differ, which shows which of them each request key is built from.
    fake->register_list.as_table().push_back(pack_record("my_pack_21", "MyPack", 21, 3, 2));
    fake->register_list.as_table().push_back(pack_record("old", "old", 192, 1, 1));
    qv::asset_access::install(fake);
    qv::config::set("preload_all_packs", Value(true));

    qv::async::busy_await(gh::init());
    EXPECT_EQ(game->inits, 1);
    const auto& packs = gh::get_packs();
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0]->levels.size(), 2u) << "only level_count levels";
    EXPECT_EQ(packs[0]->levels[0].name, "First");
    EXPECT_EQ(packs[0]->levels[1].name, "[No name]");
    EXPECT_EQ(packs[0]->levels[1].author, "[No author]");
    EXPECT_EQ(packs[0]->levels[1].description, "[No Description]");
    EXPECT_TRUE(packs[0]->levels[1].options.is_table());

    // Compares whole strings, so the key and the loader both have to match.
    auto has = [&](const std::string& r) {
        return std::find(fake->requested.begin(), fake->requested.end(), r) != fake->requested.end();
    };
    EXPECT_TRUE(has("pack_level_data <- pack.load_register"));
    EXPECT_TRUE(has("21_my_pack_21 <- pack.compat.full_load"));
    EXPECT_TRUE(has("preview_data_21_MyPack <- pack.compat.preview_data")) << "by folder name, not id";
    EXPECT_TRUE(has("192_old <- pack.compat.full_load"));

    // A rebuilt register replaces the copy.
    Value rebuilt = Value::table();
    rebuilt.as_table().push_back(pack_record("other", "other", 20, 1, 1));
    // Calls the handler's listener directly, as a rebuilt register would. One pack must remain
    // afterwards: if the import added to the copy instead of replacing it, there would be three.
    fake->listeners.at("pack_level_data")(rebuilt);
    ASSERT_EQ(gh::get_packs().size(), 1u);
    EXPECT_EQ(gh::get_packs()[0]->id, "other");
    qv::asset_access::install(nullptr);
}

// Runs without the fixture, so it makes its own context and keeps it current for the length of the
// test.
TEST(GameHandlerData, RegisterRules) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    namespace data = gh::data;
    EXPECT_EQ(error_of([] { data::register_level("none", "l", Value(), Value(), Value(), Value()); }),
              "Attempted to register level for non-existing pack");
    data::register_pack("a", "A", "a", 21);
    // Registering an id twice is allowed: the list keeps both packs, while lookups by id find the
    // later one. The level registered next therefore lands in the second pack and the first stays
    // empty.
    data::register_pack("a", "A2", "a2", 21);
    data::register_level("a", "l1", Value("L"), Value(), Value(), Value());
    ASSERT_EQ(data::get_packs().size(), 2u) << "both stay in the list";
    EXPECT_EQ(data::find_pack("a")->name, "A2");
    EXPECT_TRUE(data::get_packs()[0]->levels.empty());
    EXPECT_EQ(data::get_packs()[1]->levels.size(), 1u);
    EXPECT_TRUE(data::get_packs()[0]->dependency_ids.empty());
    data::clear();
    EXPECT_TRUE(data::get_packs().empty());
    EXPECT_FALSE(data::find_pack("a"));
}

// --- the game area

TEST_F(GameHandlerTest, GameAreaWithoutWindow) {
    // Window size, resolution setting, expected scale and expected canvas size. The area is the
    // largest 16:9 one that fits: 3000 wide at height 1080 uses 1920, a scale of 0.64, and
    // 1000x1000 uses a height of 562.5, cut to 562. The scales are compared exactly, down to the
    // last digits of 0.5625000000000001, so reordering the arithmetic can fail this test.
    struct Case {
        int w, h;
        double r;
        double sx, sy;
        int cw, ch;
    };
    const Case cases[] = {
        {1920, 1080, 1, 1, 1, 1920, 1080},
        {3000, 1080, 1, 0.64, 1, 1920, 1080},
        {1366, 768, 1, 0.9995119570522205, 1, 1365, 768},
        {1000, 1000, 1, 1, 0.5625000000000001, 1000, 562},
        {960, 540, 2, 1, 1, 480, 270},
    };
    gh::set_version(21);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Only sets the value and runs no change handler, so the call below has to read the
        // setting itself.
        qv::config::set("game_resolution_scale", Value(c.r));
        gh::set_game_dimensions(c.w, c.h);
        auto [sx, sy] = gh::get_scale();
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
        ASSERT_TRUE(gh::get_canvas());
        EXPECT_EQ(gh::get_canvas()->width(), c.cw);
        EXPECT_EQ(gh::get_canvas()->height(), c.ch);
        // The dimensions come from the canvas after rounding, times the resolution setting:
        // 480x270 at 2 gives 960x540, and 1000x1000 gives 562 rather than 562.5.
        EXPECT_EQ(gh::get_game_dimensions(), std::make_pair(int(c.cw * c.r), int(c.ch * c.r)));
        EXPECT_EQ(gh::get_canvas()->msaa(), 4);
    }
    // A window without area leaves no canvas.
    gh::set_game_dimensions(0, 0);
    // The canvas of the last case must be dropped too, not kept at its old size.
    EXPECT_FALSE(gh::get_canvas());
    EXPECT_EQ(gh::get_game_dimensions(), std::make_pair(0, 0));
}

}  // namespace
