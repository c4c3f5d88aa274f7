// Rendering replays to video with the handler's test game: the tick balance, the 180 frames
// after the death, the progress line, and the server render mode in process (paths and abort
// hashes pushed by the test), against a real GL canvas on llvmpipe, the real encoder library
// and ffprobe.
#include "game_handler/render.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio/audio.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/render_modes.hpp"
#include "game_handler/test_game.hpp"
#include "game_handler/video.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/window.hpp"
#include "settings_fixture.hpp"
#include "support/video_probe.hpp"

namespace gh = qv::game_handler;
namespace render = qv::game_handler::render;
namespace render_modes = qv::game_handler::render_modes;
namespace video = qv::game_handler::video;
namespace window = qv::platform::window;
using gh::replay::Replay;
using qv::platform::Value;
using qv::test::TestGame;

namespace {

std::string built_library() { return std::string(QVANE_TEST_BINARY_DIR) + "/lib/libencode.so"; }

// The frame count is the number of frames ffprobe has read, not a figure noted in the file. It
// arrives as text, so the tests compare it with std::to_string.
nlohmann::json probe(const std::string& path) {
    return qv::test::probe_video(path, "codec_type,width,height,r_frame_rate,nb_read_frames", true);
}

// Null when the file has no video stream. Callers keep the probed document in a local variable for
// as long as they use the pointer.
const nlohmann::json* video_stream(const nlohmann::json& j) { return qv::test::stream_of(j, "video"); }

// The error_code overload turns a failing lookup into false instead of an exception.
bool exists(const std::string& native) {
    std::error_code ec;
    return std::filesystem::exists(native, ec);
}

// Brings up window, audio, encoder library, game handler and a profile for each test, and stops
// them even when a test ends in the middle of a video.
class Render : public qv::test::SettingsTest {
protected:
    // Shared with the game handler. Tests set its tick rate and its end before a render starts,
    // and read its counters afterwards.
    std::shared_ptr<TestGame> game = std::make_shared<TestGame>();
    std::string dir = qv::test::make_temp_dir();

    void SetUp() override {
        SettingsTest::SetUp();
        // The test identity logs nothing; these tests read the log lines.
        qv::platform::fs::set_identity("qvrendertest");
        // The driver has to be chosen before the window is opened.
        window::use_offscreen_driver();
        window::Config c;
        c.width = 64;
        c.height = 64;
        c.min_width = c.min_height = 0;
        c.visible = false;
        c.msaa = 0;
        try {
            window::open(c);
        } catch (const window::Error& e) {
            // Skipping returns from this function at once, so nothing below is set up. TearDown
            // still runs, and its stop and close calls have to cope with parts that never started.
            GTEST_SKIP() << "no GL window: " << e.what();
        }
        qv::audio::load(qv::audio::Mode::queue, true);
        video::load_from(built_library());
        gh::load();
        gh::register_game(21, game);
        gh::profile::open_or_new("renderer");
        // Events and channels may hold entries from an earlier test. A leftover quit, path or
        // abort would be taken for one of this test's own.
        qv::platform::events::clear();
        qv::platform::get_channel("replays_to_render").clear();
        qv::platform::get_channel("abort_replay_render").clear();
    }
    void TearDown() override {
        // Tests may leave a video and a game running. Both are stopped before the window they were
        // started with is closed.
        video::stop();
        gh::stop();
        gh::profile::close();
        window::close();
        SettingsTest::TearDown();
    }

    // Holds no inputs, so how a run ends is up to the test game's settings. A level id the game
    // does not know makes the start fail.
    std::shared_ptr<Replay> test_replay(const std::string& level = "level") {
        auto r = std::make_shared<Replay>();
        r->set_game_data(21, Value::table(), true, "renderer", "pack", level, Value::table());
        r->score = 2;
        return r;
    }

    // Frames until the render frame function gives a code, at most `limit`.
    int run_to_end(render::Renderer& r, int limit = 1000) {
        for (int frames = 1; frames <= limit; ++frames) {
            if (r.frame()) return frames;
        }
        return -1;
    }
};

TEST_F(Render, TicksPerFrameFollowTheTickRateAndCarryTheFraction) {
    struct Case {
        double tickrate;
        std::vector<int> ticks;
    };
    // The video has 60 frames a second, so a frame is worth tickrate / 60 ticks and the remainder
    // carries over. At 100 that is 1.67 per frame: the running totals 1.67, 3.33 and 5 allow 1, 3
    // and 5 whole ticks, which gives 1, 2, 2 and then repeats.
    const Case cases[] = {
        {240, {4, 4, 4, 4}},
        {120, {2, 2, 2, 2}},
        {90, {1, 2, 1, 2}},
        {100, {1, 2, 2, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tickrate);
        game->tickrate = c.tickrate;
        auto r = render::await_render_replay(test_replay(), dir + "/ticks.mp4", std::nullopt, nullptr);
        // Holds in each round although the game object is reused, so a start also resets its tick
        // counter.
        EXPECT_EQ(game->ticks, 1) << "the replay's start runs the first tick";
        std::vector<int> seen;
        int ticks_before = game->ticks;
        int draws_before = game->draws;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            ASSERT_FALSE(r->frame());
            // Compares the renderer's own figure with the ticks the game really received.
            EXPECT_EQ(game->ticks - ticks_before, r->ticks_of_last_frame());
            ticks_before = game->ticks;
            seen.push_back(r->ticks_of_last_frame());
        }
        EXPECT_EQ(seen, c.ticks);
        EXPECT_EQ(game->draws - draws_before, static_cast<int>(c.ticks.size())) << "one draw per video frame";
        // The render is unfinished after these few frames. The encoder refuses a second video
        // while one is running, so both are stopped before the next round.
        video::stop();
        gh::stop();
    }
}

TEST_F(Render, DeathInTheLastTickOfAFrameStartsTheLast180Frames) {
    game->tickrate = 240;
    // Tick 1 runs at the start; frame n ends with tick 1 + 4n: the death is frame 3's last tick.
    game->max_ticks = 13;
    const std::string out = dir + "/death.mp4";
    auto r = render::await_render_replay(test_replay(), out, std::nullopt, nullptr);
    int frames = 0;
    std::optional<int> code;
    // The limit keeps a render that never gives a code from hanging the test.
    while (!code && frames < 1000) {
        code = r->frame();
        ++frames;
        if (frames == 2) {
            EXPECT_FALSE(game->dead);
        }
        if (frames == 3) {
            EXPECT_TRUE(game->dead);
            // The frame in which the player dies already counts as the first of the 180, so 179
            // are left after it.
            EXPECT_EQ(r->frames_left_after_death(), 179);
        }
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(r->finished());
    // Two frames before the death, then 180 that include the frame of the death.
    EXPECT_EQ(frames, 2 + 180);
    // Reaching the end stops the encoder and the game without a call from the test.
    EXPECT_FALSE(video::running());
    EXPECT_FALSE(gh::is_running());

    const nlohmann::json probed = probe(out);
    const auto* v = video_stream(probed);
    ASSERT_TRUE(v) << "no video stream in " << out;
    // The video's size does not follow the window, which is only 64 by 64 here.
    EXPECT_EQ((*v)["width"], 1920);
    EXPECT_EQ((*v)["height"], 1080);
    EXPECT_EQ((*v)["r_frame_rate"], "60/1");
    EXPECT_EQ((*v)["nb_read_frames"], std::to_string(2 + 180));
}

TEST_F(Render, AGameThatStopsWithoutDyingAlsoEndsTheVideo) {
    // Tick 1 runs at the start and frame 1 ends with tick 5, so tick 7 falls among the ticks 6 to
    // 9 of frame 2.
    game->stop_at_tick = 7;  // the level's own exit, in the second frame
    auto r = render::await_render_replay(test_replay(), dir + "/stopped.mp4", std::nullopt, nullptr);
    ASSERT_FALSE(r->frame());
    // The countdown stays at its full value until the game has ended.
    EXPECT_EQ(r->frames_left_after_death(), 180);
    ASSERT_FALSE(r->frame());
    EXPECT_FALSE(game->dead);
    EXPECT_EQ(r->frames_left_after_death(), 179) << "counted as after a death, not rendered for ever";
    ASSERT_FALSE(r->frame());
    EXPECT_EQ(r->frames_left_after_death(), 178);
}

TEST_F(Render, ProgressLineOnlyWithAUsableFinalScore) {
    struct Case {
        std::optional<double> final_score;
        std::string expected;  // "" for no line
    };
    // A missing, zero or non-finite final score gives no meaningful percentage, so no line is
    // expected. For 2.0, one tick at the start and two frames of four make 9 ticks: 0.0375 s plus
    // 0.5 is 0.5375, which is 26.875 percent of 2.
    const Case cases[] = {
        {std::nullopt, ""},
        {0.0, ""},
        {INFINITY, ""},
        {NAN, ""},
        // The test game's timed score is its time plus 0.5; the line comes before the third
        // frame's ticks: 9 ticks at 240 a second.
        {2.0, "Rendering progress: " + qv::log::format_number(100 * (9.0 / 240 + 0.5) / 2.0) + "%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_score ? qv::log::format_number(*c.final_score) : "none");
        auto r = render::await_render_replay(test_replay(), dir + "/progress.mp4", c.final_score, nullptr);
        double now = 0;
        // Replaces the clock with a variable, so the ten-second interval can be tested to the
        // exact limit without waiting.
        r->set_clock([&now] { return now; });
        ASSERT_FALSE(r->frame());  // 10 s have not passed
        now = 10;
        testing::internal::CaptureStdout();
        ASSERT_FALSE(r->frame());  // exactly 10 s: not more than 10
        now = 10.5;
        ASSERT_FALSE(r->frame());
        std::string out = testing::internal::GetCapturedStdout();
        if (c.expected.empty()) {
            EXPECT_EQ(out.find("Rendering progress"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("] [main]\t" + c.expected + "\n"), std::string::npos) << out;
            // The first and the last match are the same, so the line was printed once.
            EXPECT_EQ(out.find("Rendering progress"), out.rfind("Rendering progress")) << "one line: " << out;
        }
        video::stop();
        gh::stop();
    }
}

TEST_F(Render, EncoderErrorsPropagate) {
    video::load_from("");
    // The encoder's failure has to reach the caller as its own exception type, not as a frame
    // code.
    EXPECT_THROW(render::await_render_replay(test_replay(), dir + "/x.mp4", std::nullopt, nullptr), video::Error);
    video::load_from(built_library());
}

TEST(StoredReplayName, OnlyHexadecimalNamesInsideTheReplayFolder) {
    const std::string hash(64, 'a');
    struct Case {
        std::string path;
        std::optional<std::string> name;
    };
    // The name is the last part of the path, and the folder before it is optional. Hexadecimal
    // digits may be of either case and the length is free, as 09aFf shows. Dot parts, empty parts,
    // backslashes, suffixes, a leading slash and a trailing slash are refused. The replaysaa case
    // shows that the slash after the prefix is required.
    const Case cases[] = {
        {"server/replays/aa/" + hash, hash},
        {"server/replays/" + hash, hash},
        {"server/replays/aB/09aFf", "09aFf"},
        {"server/replays/../" + hash, std::nullopt},
        {"server/replays/./" + hash, std::nullopt},
        {"server/replays/aa/../../../etc/" + hash, std::nullopt},
        {"server/replays/aa//" + hash, std::nullopt},
        {"server/replays/aa/" + hash + "/", std::nullopt},
        {"server/replays/aa/xyz", std::nullopt},
        {"server/replays/aa/" + hash + ".part", std::nullopt},
        {"server/replays/", std::nullopt},
        {"server/replays/a\\a/" + hash, std::nullopt},
        {"/server/replays/aa/" + hash, std::nullopt},
        {"server/replaysaa/" + hash, std::nullopt},
        {"replays/aa/" + hash, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_modes::stored_replay_name(c.path), c.name) << c.path;
    }
}

// Drives the server mode one call at a time. A call takes a path from the channel and renders that
// whole replay, so a test pushes its aborts or its quit before the call.
class ServerRender : public Render {
protected:
    const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string path = "server/replays/01/" + hash;
    // Uses a UI that does nothing and very short waits, so that an idle or finished call does not
    // slow the tests down.
    qv::services::FrameFunction frame = render_modes::server_render_frames(
        std::make_shared<qv::services::NullUi>(), render_modes::ServerRenderWaits{0.01, 0.01});

    void SetUp() override {
        Render::SetUp();
        // A skip in the base class returns only from the base's SetUp, so it has to be checked
        // again here.
        if (IsSkipped()) return;
        game->max_ticks = 9;  // a short video: the death in the second frame, then 180 frames
        // Comes after the base's SetUp, because the identity set there decides which save
        // directory the replay is written to.
        store(path, *test_replay());
    }
    void store(const std::string& rel, Replay r) { write_native(rel, r.get_compressed()); }

    // One frame of the mode after pushing `replay_path`; its code and its log lines.
    std::pair<std::optional<int>, std::string> render(const Value& replay_path) {
        qv::platform::get_channel("replays_to_render").push(replay_path);
        testing::internal::CaptureStdout();
        std::optional<int> code = frame();
        return {code, testing::internal::GetCapturedStdout()};
    }
};

TEST_F(ServerRender, DoneLeavesTheVideoBesideTheReplay) {
    // Aborts naming other replays are consumed, one per video frame, without effect.
    auto& aborts = qv::platform::get_channel("abort_replay_render");
    aborts.push(Value(std::string(64, 'f')));
    aborts.push(Value(3.0));
    auto [code, log] = render(Value(path));
    // No code means that the server mode goes on and is ready for the next path.
    EXPECT_FALSE(code);
    EXPECT_NE(log.find("] [main]\tGot new #1 on 'level' from 'pack', rendering...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [main]\tdone.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("aborted"), std::string::npos) << log;
    EXPECT_EQ(aborts.count(), 0u);
    // The video carries the .part.mp4 name while it is unfinished, so a file under the final name
    // is a complete one.
    EXPECT_TRUE(exists(native(path + ".mp4")));
    EXPECT_FALSE(exists(native(path + ".part.mp4")));
    EXPECT_FALSE(video::running());
    EXPECT_FALSE(gh::is_running());
    const nlohmann::json probed = probe(native(path + ".mp4"));
    const auto* v = video_stream(probed);
    ASSERT_TRUE(v);
    // The death at tick 9 is in frame 2, which is itself the first of the last 180, so just one
    // frame comes before them.
    EXPECT_EQ((*v)["nb_read_frames"], std::to_string(1 + 180));
}

TEST_F(ServerRender, AbortOfThisReplayRemovesThePartialFile) {
    // An abort names the replay by its hash, not by its path. It can be pushed early, because it
    // is read only after the first video frame.
    qv::platform::get_channel("abort_replay_render").push(Value(hash));
    auto [code, log] = render(Value(path));
    EXPECT_FALSE(code);
    EXPECT_NE(log.find("] [main]\taborted rendering.\n"), std::string::npos) << log;
    // An abort on request is not reported as an error, unlike the failures tested further down.
    EXPECT_EQ(log.find("Got error"), std::string::npos) << log;
    EXPECT_EQ(log.find("done."), std::string::npos) << log;
    EXPECT_FALSE(exists(native(path + ".part.mp4")));
    EXPECT_FALSE(exists(native(path + ".mp4")));
    EXPECT_FALSE(video::running());
    EXPECT_FALSE(gh::is_running()) << "the game is stopped with the encoder";
    EXPECT_EQ(game->ticks, 1 + 4) << "aborted after the first video frame";
}

TEST_F(ServerRender, AQuitMidRenderAbortsAndEndsWithItsCode) {
    // Zero is tried as well, because a quit with code 0 has to be told apart from no code at all.
    // The replay file survives an aborted render, so the second round can use the same path.
    for (int quit_code : {0, 3}) {
        SCOPED_TRACE(quit_code);
        qv::platform::events::push("quit", {Value(quit_code)});
        auto [code, log] = render(Value(path));
        EXPECT_EQ(code, quit_code);
        EXPECT_NE(log.find("\taborted rendering.\n"), std::string::npos) << log;
        EXPECT_FALSE(exists(native(path + ".part.mp4")));
        EXPECT_FALSE(exists(native(path + ".mp4")));
        EXPECT_FALSE(video::running());
        EXPECT_FALSE(gh::is_running());
    }
}

TEST_F(ServerRender, AnErrorIsLoggedAndTheNextRenderStarts) {
    // Only the first two digits change, so the name stays hexadecimal, has its full length and
    // matches its folder.
    const std::string broken = "server/replays/02/02" + hash.substr(2);
    store(broken, *test_replay("missing"));
    const std::string garbage = "server/replays/03/03" + hash.substr(2);
    write_native(garbage, "not a replay");
    struct Case {
        std::string name;
        std::function<void()> before;
        std::string replay_path;
        std::string error;
    };
    // The cases fail at different points: while starting the encoder, while starting the level
    // with the encoder already running, and while reading the file. The last one expects an empty
    // text, so there only the error prefix is checked.
    const Case cases[] = {
        // Another video still running: the encoder refuses a second one.
        {"encoder busy", [this] { video::start(dir + "/other.mp4", 64, 64, 60, 48000); }, path,
         "Failed to initialize ffmpeg.\n"},
        // The replay's level fails to start after the encoder started.
        {"missing level", [] {}, broken, "Level with id 'missing' not found"},
        {"unreadable replay", [] {}, garbage, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto [code, log] = render(Value(c.replay_path));
        EXPECT_FALSE(code);
        EXPECT_NE(log.find("] [main]\tGot error:\t" + c.error), std::string::npos) << log;
        EXPECT_NE(log.find("\taborted rendering.\n"), std::string::npos) << log;
        EXPECT_FALSE(exists(native(c.replay_path + ".part.mp4")));
        // In the busy case this covers the other video too: the clean-up stops whichever video is
        // running.
        EXPECT_FALSE(video::running()) << "the encoder is stopped before the partial file goes";
        EXPECT_FALSE(gh::is_running());

        // The next render starts (and is aborted after its first frame, to stay short).
        qv::platform::get_channel("abort_replay_render").push(Value(hash));
        auto [next_code, next_log] = render(Value(path));
        EXPECT_NE(next_log.find("rendering...\n"), std::string::npos) << next_log;
        EXPECT_EQ(next_log.find("Got error"), std::string::npos) << next_log;
        EXPECT_NE(next_log.find("\taborted rendering.\n"), std::string::npos) << next_log;
    }
}

TEST_F(ServerRender, PathsThatAreNoStoredReplaySkipped) {
    // A file outside the replay folder that a crafted path would reach.
    write_native("server/replays/../secret", "x");
    struct Case {
        Value path;
        bool logged;
    };
    const Case cases[] = {
        {Value("server/replays/../secret"), true},
        {Value("server/replays/01/not-hex"), true},
        {Value("/etc/passwd"), true},
        {Value("server/replays/01/ab\n[fake] [main]\tdone."), true},
        {Value(5.0), true},
        // A stored replay that is gone (its player has set a better score since): no line.
        {Value("server/replays/04/04" + hash.substr(2)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::log::to_text(c.path));
        auto [code, log] = render(c.path);
        // A skipped path does not end the mode, so one bad entry cannot stop the server from
        // rendering the next.
        EXPECT_FALSE(code);
        EXPECT_EQ(log.find("rendering..."), std::string::npos) << log;
        // The logged flag separates a refused path, which leaves a line, from a valid name whose
        // file no longer exists, which leaves none.
        EXPECT_EQ(log.find("skipping") != std::string::npos, c.logged) << log;
        // One path contains a line break followed by text that looks like a log entry. Written out
        // raw, it would start a line of its own and report a render that never took place.
        EXPECT_EQ(log.find("\n[fake]"), std::string::npos) << "one line, whatever the path holds";
    }
    EXPECT_FALSE(exists(native("server/secret.part.mp4")));
    EXPECT_FALSE(exists(native("server/secret.mp4")));
    // The check comes before the game is touched: not one of these paths led to a start.
    EXPECT_EQ(game->starts, 0);
}

}  // namespace
