// Replay verification against a small game whose score is its game time: the checks, the saved
// and the failed files, the test results and the busy state of the queue.
#include "server/game_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "game_handler.hpp"
#include "game_handler/test_game.hpp"
#include "log.hpp"
#include "msgpack.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "run_modes.hpp"
#include "platform/filesystem.hpp"
#include "server/database.hpp"
#include "server/game.hpp"
#include "settings_fixture.hpp"

namespace qv::server::game_thread {
namespace {

namespace gh = game_handler;
namespace fs = platform::fs;
using gh::replay::Replay;

// The test game with exact times (ticks / 240) and a 2.1 custom score when one is set.
class StubGame : public test::TestGame {
public:
    // Left empty, the score is the game time; set, it is the score the game reports, with 0
    // handled apart in get_score.
    std::optional<double> custom;
    // Runs after each update, so a test can look at the outside state in the middle of a
    // verification.
    std::function<void()> on_tick;
    void update(double dt) override {
        TestGame::update(dt);
        if (on_tick) on_tick();
    }
    // 2400 ticks are 10 seconds.
    double seconds() const { return ticks / 240.0; }
    // Without a custom score this is the time and no second value. A custom score of 0 asked for
    // with compat also gives the time, but still with true beside it. Any other custom score is
    // returned as it is.
    gh::Score get_score(bool compat) override {
        if (!custom) return {seconds(), std::nullopt};
        if (compat && *custom == 0) return {seconds(), true};
        return {*custom, true};
    }
    // Half a second above the score, so a check that compared the wrong one of the two would show:
    // after 2400 ticks the score is 10 and this is 10.5.
    std::optional<double> get_timed_score() override { return seconds() + 0.5; }
    std::optional<double> get_compat_custom_score() override { return custom; }
};

class Verification : public test::SettingsTest {
protected:
    // The same object is registered with the game handler, so changing it here changes the game
    // that the verification runs.
    std::shared_ptr<StubGame> game = std::make_shared<StubGame>();
    std::vector<std::string> lines;
    // Held both by the log listener when it adds a line and by logged() when it searches them.
    std::mutex lines_mutex;

    void SetUp() override {
        SettingsTest::SetUp();
        // The listener captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed. Only modules whose name begins with "server.game_thread" are kept.
        log::set_listener([this](std::string_view module, const std::string& text) {
            if (module.rfind("server.game_thread", 0) != 0) return;
            std::lock_guard lock(lines_mutex);
            lines.push_back(text);
        });
        set_options(Options{.announce_new_scores = true});
        gh::load();
        // The test replays name version 21, so this is the game they are run with.
        gh::register_game(21, game);
        database::init();
        prepare("server.game_thread");
        // Channels are found by name, so an entry left by an earlier test would be taken for a
        // result of this one.
        for (const char* ch : {"new_scores", "replays_to_render", "verification_results_7"})
            platform::get_channel(ch).clear();
    }
    void TearDown() override {
        log::set_listener({});
        if (HasFailure()) {
            // The collected lines are printed only on failure, since a wrong verdict is explained
            // by the log and not by the verdict itself.
            for (const auto& l : lines) std::fprintf(stderr, "log: %s\n", l.c_str());
        }
        SettingsTest::TearDown();
    }

    bool logged(const std::string& part) {
        std::lock_guard lock(lines_mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // A replay whose input ends after `input_ticks`; the game dies at `death_tick`.
    std::string replay(double claimed, std::uint64_t input_ticks, int death_tick, double mult = 1) {
        // This sets the death tick on the shared game and not in the replay. Each replay therefore
        // has to be verified before the next one is built, or it runs with the later death tick.
        game->max_ticks = death_tick;
        Replay r;
        Value settings = Value::table();
        settings.set(Value("difficulty_mult"), Value(mult));
        r.set_game_data(21, Value::table(), false, "player", "pack", "level", settings);
        r.record_seed(Value(0.0));
        r.input_tick_length = input_ticks;
        r.score = claimed;
        return r.get_compressed();
    }

    std::vector<std::string> failed_files() { return fs::list(failed_folder); }
    Value scores() { return database::execute("get_all_scores")[0]; }
    // Gives an empty table when the player has no score; looking up a field in it then yields nil,
    // which callers can test.
    Value score_of(const std::string& steam_id) {
        Value all = scores();
        for (const auto& row : all.as_table().array)
            if (row.get(Value("steam_id")).is_string() && row.get(Value("steam_id")).as_string() == steam_id) return row;
        return Value::table();
    }
};

// The game dies at tick 2400: score 10, timed score 10.5.
TEST_F(Verification, TheScoreAndTimeChecksAreStrict) {
    // The claimed score is held against 10 and the real time against 10.5. A difference must stay
    // below 0.2 for the score and below 3 seconds for the time, in either direction.
    struct Case {
        double claimed, real_time;
        bool verified;
        const char* why;
    } cases[] = {
        {10.19, 10.5, true, "0.19 off passes"},
        {10.2, 10.5, false, "0.2 off fails"},
        {9.8, 10.5, false, "0.2 under fails"},
        {10, 13.5, false, "3 s slower fails"},
        {10, 7.5, false, "3 s faster fails"},
        {10, 13.4, true, "2.9 s passes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The last argument marks a test run: the verdict goes to the channel
        // "verification_results_7" and no score or failed file is stored.
        verify_replay(replay(c.claimed, 2400, 2400), c.real_time, "1", Value(7));
        auto v = platform::get_channel("verification_results_7").pop();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->truthy(), c.verified);
        EXPECT_FALSE(platform::get_channel("verification_results_7").peek()) << "exactly one verdict";
    }
    EXPECT_TRUE(failed_files().empty()) << "a test stores nothing";
    EXPECT_TRUE(logged("The replay's score of 10.2 does not match the actual score of 10"));
    EXPECT_TRUE(logged("time between packets of 13.5 does not match score of 10.5"));
}

TEST_F(Verification, AVerifiedBestIsSavedAnnouncedAndQueuedForRendering) {
    set_render_top_scores(true);
    std::string bytes = replay(10, 2400, 2400);
    // Without the fourth argument this is a real upload, so the score and its replay are saved.
    verify_replay(bytes, 10.5, "76561198000000001");
    EXPECT_TRUE(logged("replay verified, score: 10"));
    std::string hash = Replay::new_from_data(bytes).get_hash().hash;
    EXPECT_EQ(score_of("76561198000000001").get(Value("replay_hash")).as_string(), hash);
    // Replay files are sorted into folders named after the first two characters of their hash.
    EXPECT_TRUE(fs::is_file("server/replays/" + hash.substr(0, 2) + "/" + hash));
    auto record = platform::get_channel("new_scores").pop();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->get(Value("position")).as_number(), 1);
    EXPECT_EQ(record->get(Value("value")).as_number(), 10);
    // No user was registered for this id, so the announcement falls back to this name.
    EXPECT_EQ(record->get(Value("user_name")).as_string(), "deleted user");
    auto path = platform::get_channel("replays_to_render").pop();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->as_string(), "server/replays/" + hash.substr(0, 2) + "/" + hash);

    // A lower score of the same player: nothing written, nothing announced.
    std::string lower = replay(5, 1200, 1200);
    // 1200 ticks give a score of 5 and a timed score of 5.5, so this replay verifies. It is passed
    // over only because 5 is below the stored 10.
    verify_replay(lower, 5.5, "76561198000000001");
    std::string lower_hash = Replay::new_from_data(lower).get_hash().hash;
    EXPECT_FALSE(fs::exists("server/replays/" + lower_hash.substr(0, 2) + "/" + lower_hash));
    EXPECT_FALSE(platform::get_channel("new_scores").peek());
    EXPECT_FALSE(platform::get_channel("replays_to_render").peek());
    EXPECT_TRUE(failed_files().empty());
}

// The plain name and the suffixes 0 to 10 are taken, so the next is 11. Suffixes have to be
// compared as numbers: as text "9" sorts after "10", and the next name would be the taken "10".
TEST_F(Verification, TheNextFreeNameFollowsTheHighestTakenSuffix) {
    std::string bytes = replay(10, 2400, 2400);
    std::string hash = Replay::new_from_data(bytes).get_hash().hash;
    std::string dir = "server/replays/" + hash.substr(0, 2) + "/";
    fs::create_directory(dir);
    fs::write(dir + hash, "x");
    for (int n = 0; n <= 10; ++n) fs::write(dir + hash + std::to_string(n), "x");
    ASSERT_TRUE(fs::exists(dir + hash + "10"));
    verify_replay(bytes, 10.5, "5");
    EXPECT_EQ(score_of("5").get(Value("replay_hash")).as_string(), hash + "11");
    EXPECT_EQ(fs::read(dir + hash + "11"), Replay::new_from_data(bytes).get_hash().compressed);
}

TEST_F(Verification, CustomScoresCompareAsThe21GameDid) {
    game->custom = 7;
    // A custom score is recorded divided by 60, so the claim is about 0.117 while the game reports
    // 7.
    verify_replay(replay(7.0 / 60, 2400, 2400), 10.5, "1", Value(7));
    EXPECT_TRUE(platform::get_channel("verification_results_7").pop()->truthy()) << "7/60 recorded verifies against 7";

    game->custom = 0;
    verify_replay(replay(10, 2400, 2400), 10.5, "1", Value(7));
    EXPECT_TRUE(platform::get_channel("verification_results_7").pop()->truthy()) << "custom 0: the time score";
    // With a custom score of 0 the time of 10 counts, and the division by 60 does not apply to it:
    // 0.167 against 10 fails.
    verify_replay(replay(10.0 / 60, 2400, 2400), 10.5, "1", Value(7));
    EXPECT_FALSE(platform::get_channel("verification_results_7").pop()->truthy()) << "the recorded score stays";
}

TEST_F(Verification, ARunBeyondItsInputIsJudgedAtTheInputsEndOrDiscarded) {
    // Input ends at 10 s; death 20 s later: judged with 10 and 10.5.
    verify_replay(replay(10, 2400, 2400 + 20 * 240), 10.5, "1", Value(7));
    EXPECT_TRUE(platform::get_channel("verification_results_7").pop()->truthy());

    // Alive 60 s after the input: discarded, no failed file, a test still gets false.
    verify_replay(replay(10, 2400, 2400 + 61 * 240), 10.5, "1", Value(7));
    EXPECT_FALSE(platform::get_channel("verification_results_7").pop()->truthy());
    EXPECT_TRUE(logged("no player death 60s after end of input data. discarding replay."));
    // Repeated as an upload, because a test run never stores a file and so could not show that a
    // discarded replay leaves none.
    verify_replay(replay(10, 2400, 2400 + 61 * 240), 10.5, "1");
    EXPECT_TRUE(failed_files().empty());
}

TEST_F(Verification, InputThatNeverEndsStopsPastTheRealTime) {
    // Input longer than the game: it never ends, yet the run stops once the timed score passes
    // the real time + 3 s + 60 s.
    verify_replay(replay(10, 1u << 30, 1 << 30), 10.5, "1", Value(7));
    EXPECT_FALSE(platform::get_channel("verification_results_7").pop()->truthy());
    EXPECT_TRUE(logged("exceeded max processing time"));
    // The limit is 73.5 seconds of timed score; one more second is allowed here, which makes 74.5
    // times 240, or 17880 ticks.
    EXPECT_LT(game->ticks, (10.5 + 3 + 60 + 1) * 240);
}

TEST_F(Verification, AFailedReplayIsKeptUnderANameOfNumbersAndTheDecimalId) {
    // The claim of 12 against 10 fails the score check. The id is no number, so the file name
    // carries 0 in its place and none of the path characters.
    verify_replay(replay(12, 2400, 2400), 10.5, "../../evil");
    auto files = failed_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("_steam_0_compare_score_10_timed_score_10.5s_replay_score_12_save_score_10_real_time_10.5s"),
              std::string::npos)
        << files[0];
    EXPECT_EQ(files[0].find('/'), std::string::npos);
    EXPECT_TRUE(logged("Saving failed replay with real time."));

    // The options are replaced as a whole, so the announcement setting is given again beside the
    // new limit.
    set_options(Options{.announce_new_scores = true, .failed_replays_max_files = 2});
    // The claims 12, 13 and 14 all miss the score of 10. With the file from above that makes four
    // failures, of which two remain.
    for (int i = 0; i < 3; ++i) verify_replay(replay(12 + i, 2400, 2400), 10.5, "9");
    EXPECT_EQ(failed_files().size(), 2u) << "the oldest go first";
}

TEST_F(Verification, ErrorsAreLoggedAndATestGetsFalse) {
    // An empty command must not bring the thread down; the next one is still handled.
    run_command(Value::table());
    Value command = Value::table();
    // The order is command name, replay bytes, real time, steam id and test id, the same as the
    // arguments of verify_replay.
    for (Value v : {Value("verify_replay"), Value("not a replay"), Value(1.0), Value("1"), Value(7)})
        command.as_table().push_back(v);
    run_command(command);
    EXPECT_TRUE(logged("Error while verifying replay:"));
    auto v = platform::get_channel("verification_results_7").pop();
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->truthy());
    EXPECT_FALSE(platform::get_channel("verification_results_7").peek());
}

// The scheduled exit waits while an upload is queued or verifying, and ends the server once its
// score is saved.
TEST_F(Verification, TheScheduledExitWaitsForAQueuedUpload) {
    // Takes every waiting event off the queue while looking for "quit", so a call also clears what
    // came before. The bare call further down is there for that effect.
    auto quit_pushed = [] {
        bool quit = false;
        while (auto e = platform::events::poll()) quit |= e->name == "quit";
        return quit;
    };
    platform::get_channel(server::game::commands_channel).clear();
    quit_pushed();
    std::string bytes = replay(10, 2400, 2400);
    ASSERT_TRUE(server::game::verify_replay_and_save_score(bytes, 10.5, "31"));
    platform::get_channel("scheduled_exit").clear();
    platform::get_channel("scheduled_exit").push(Value(3));
    // The exit is already scheduled, but the upload is still in the queue, so no quit event may
    // appear.
    run_modes::server_exit();
    EXPECT_FALSE(quit_pushed()) << "queued";
    int checks = 0;
    bool quit_while_running = false;
    game->on_tick = [&] {
        // Asks on every 500th tick only, which is four times in a run of 2400 ticks.
        if (++checks % 500 != 0) return;
        run_modes::server_exit();
        quit_while_running |= quit_pushed();
    };
    EXPECT_TRUE(run_once(1));
    // The hook refers to local variables of this test, while the game belongs to the fixture and
    // outlives them.
    game->on_tick = {};
    EXPECT_GT(checks, 0);
    EXPECT_FALSE(quit_while_running);
    EXPECT_FALSE(score_of("31").get(Value("replay_hash")).is_nil()) << "saved";
    // The same request as before, now with the queue empty and the score saved, so it does end the
    // server.
    run_modes::server_exit();
    EXPECT_TRUE(quit_pushed());
    platform::get_channel("scheduled_exit").clear();
}

TEST(VerificationQueue, BusyWhileQueuedOrRunningAndUploadsAreCapped) {
    auto& commands = platform::get_channel(server::game::commands_channel);
    commands.clear();
    // Two uploads per player and 100 bytes over the whole queue.
    server::game::set_limits({.queued_per_steam_id = 2, .queued_bytes = 100});
    EXPECT_FALSE(server::game::busy());
    EXPECT_TRUE(server::game::verify_replay_and_save_score("r1", 1, "42"));
    EXPECT_TRUE(server::game::busy()) << "a queued upload counts";
    EXPECT_TRUE(platform::get_channel(server::game::status_channel).peek()->truthy());
    EXPECT_TRUE(server::game::verify_replay_and_save_score("r2", 1, "42"));
    EXPECT_FALSE(server::game::verify_replay_and_save_score("r3", 1, "42")) << "two per player";
    // With the two bytes each of "r1" and "r2" this brings the queue to 94 bytes. The 20 bytes
    // tried next would make 114, so they are refused although player 44 has nothing queued.
    EXPECT_TRUE(server::game::verify_replay_and_save_score(std::string(90, 'x'), 1, "43"));
    EXPECT_FALSE(server::game::verify_replay_and_save_score(std::string(20, 'x'), 1, "44")) << "bytes cap";
    auto first = commands.pop();
    // Taking a command off the channel does not end the busy state; command_done does, once for
    // each command.
    EXPECT_TRUE(server::game::busy()) << "taken but still running";
    server::game::command_done(*first);
    server::game::command_done(*commands.pop());
    // Player 42's first two uploads are done, so a new one fits under the limit of two again.
    EXPECT_TRUE(server::game::verify_replay_and_save_score("r4", 1, "42"));
    server::game::command_done(*commands.pop());
    server::game::command_done(*commands.pop());
    EXPECT_FALSE(server::game::busy());
    // The status is peeked at and not popped, so the channel keeps the current state for the next
    // reader.
    EXPECT_FALSE(platform::get_channel(server::game::status_channel).peek()->truthy());
}

}  // namespace
}  // namespace qv::server::game_thread
