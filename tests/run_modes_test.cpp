/*
 * Tests how the arguments select a run mode, what each mode calls and in which order, and which
 * exit code it ends with. run does a mode's startup and returns a frame function, which yields
 * nothing to go on or an exit code to stop. The fakes write the calls they receive into one shared
 * list, so order across services can be compared directly. Services come from the current thread's
 * context, while events and channels are reached by name or globally and are cleared before each
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "context.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/window.hpp"
#include "run_modes.hpp"
#include "support/test_support.hpp"

namespace qv::run_modes {
namespace {

using platform::Value;
namespace events = platform::events;

using Calls = std::vector<std::string>;

struct FakeSettings : services::Settings {
    Calls* calls;
    // Zero means no frame limit, so client frames in these tests do not sleep.
    double limit = 0;
    explicit FakeSettings(Calls* c) : calls(c) {}
    void init_global_config() override { calls->push_back("global_config.init"); }
    double fps_limit() override { return limit; }
    void apply_fullscreen() override { calls->push_back("fullscreen"); }
    void save() override { calls->push_back("settings.save"); }
};

struct FakeGameHandler : services::GameHandler {
    Calls* calls;
    // init stores the callback here instead of calling it, so a test decides when initialisation
    // completes.
    std::function<void()> pending_done;
    double score = 12.5;
    // The replayed game: its input lasts `input_ticks`, its player dies at `death_tick` (never
    // when none), its clock runs at `clock_rate` seconds per tick second; `at_tick` runs after
    // every tick.
    std::uint64_t input_ticks = 240;
    std::optional<std::uint64_t> death_tick = 480;
    double clock_rate = 1;
    std::uint64_t tick = 0;
    std::function<void(std::uint64_t)> at_tick;
    // When not empty, await_replay_start logs its call and then throws a LevelStartError with this
    // text.
    std::string start_failure;
    explicit FakeGameHandler(Calls* c) : calls(c) {}
    void init(std::function<void()> done) override {
        calls->push_back("gh.init");
        pending_done = std::move(done);
    }
    void await_init() override { calls->push_back("gh.await_init"); }
    void await_replay_start(const std::string& p) override {
        calls->push_back("gh.replay_start " + p);
        if (!start_failure.empty()) throw services::LevelStartError(start_failure);
    }
    void update() override { calls->push_back("gh.update"); }
    void draw() override { calls->push_back("gh.draw"); }
    void stop() override { calls->push_back("gh.stop"); }
    bool is_running() override { return false; }
    void process_event(const std::string& n, const std::vector<Value>& a) override {
        // Logs the number of arguments and not their values, which is enough to show when
        // event_loop passes on fewer than it got.
        calls->push_back("gh.event " + n + " " + std::to_string(a.size()));
    }
    void run_until_death(const std::function<bool()>& stop) override {
        calls->push_back("gh.run_until_death");
        // Death is checked before a tick, so the counter stops on the tick of death itself.
        // at_tick runs before stop is asked, so an event it pushes can end the run in that same
        // tick. The upper bound lets the test fail rather than hang when nothing ends the run.
        while (!is_dead() && tick < 100'000'000) {
            ++tick;
            if (at_tick) at_tick(tick);
            if (stop && stop()) return;
        }
    }
    bool is_replay_done() override { return tick >= input_ticks; }
    bool is_dead() override { return death_tick && tick >= *death_tick; }
    double get_score() override { return score; }
    // At 240 ticks per second and rate 1, tick 480 reads as 2 seconds.
    double get_timed_score() override { return clock_rate * static_cast<double>(tick) / 240; }
    double get_tickrate() override { return 240; }
};

struct FakeUi : services::Ui {
    Calls* calls;
    explicit FakeUi(Calls* c) : calls(c) {}
    void open_screen(const std::string& n) override { calls->push_back("ui.open " + n); }
    void update(double) override { calls->push_back("ui.update"); }
    void draw() override { calls->push_back("ui.draw"); }
    void process_event(const std::string& n, const std::vector<Value>&) override { calls->push_back("ui.event " + n); }
    bool preview_active() override { return true; }
    void draw_preview() override { calls->push_back("ui.preview"); }
};

struct FakeEncoder : services::VideoEncoder {
    Calls* calls;
    bool on = true;
    explicit FakeEncoder(Calls* c) : calls(c) {}
    bool running() override { return on; }
    void stop() override {
        calls->push_back("encoder.stop");
        // Turned off like a real encoder, so a later exit has nothing left to stop.
        on = false;
    }
};

// A fresh thread context with recording services and an empty event queue.
struct RunModes : testing::Test {
    Context ctx;
    // Makes ctx the current context while the fixture lives. It is declared after ctx and so
    // destroyed before it.
    Context::Scope scope{ctx};
    // Declared before the fakes because their constructors take its address.
    Calls calls;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(&calls);
    std::shared_ptr<FakeGameHandler> gh = std::make_shared<FakeGameHandler>(&calls);
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>(&calls);

    void SetUp() override {
        events::clear();
        // Exit codes or game states left on these channels by an earlier test would change what
        // the server does.
        platform::get_channel("scheduled_exit").clear();
        platform::get_channel("game_thread_running").clear();
    }
    void TearDown() override {
        events::clear();
        // Headless runs switch symlinks off, which would carry over into later tests.
        platform::fs::set_symlinks_allowed(true);
    }
    services::Services& s() { return services::current(); }
    // The factories hand out the fixture's own objects, so a test can set them up and inspect
    // them. Tests that skip this call see what happens without these services.
    void install_fakes() {
        s().make_settings = [this] { return settings; };
        s().make_game_handler = [this] { return gh; };
        s().make_ui = [this] { return ui; };
    }
    args::Args args(std::vector<std::string> argv) {
        auto r = args::parse(argv);
        // A parse error fails the test here, and the empty Args below merely lets the function
        // return.
        EXPECT_TRUE(r.args) << r.err;
        return r.args.value_or(args::Args{});
    }
};

TEST_F(RunModes, ChoiceFollowsTheOrder) {
    // Server wins over extraction, extraction over headless, headless over render, and the client
    // is what remains. --render has an effect of its own next to --server, giving server_render,
    // but is ignored next to extraction and headless.
    struct Case {
        std::vector<std::string> argv;
        RunMode mode;
    } cases[] = {
        {{}, RunMode::client},
        {{"r.bin"}, RunMode::client},
        {{"--server"}, RunMode::server},
        {{"--server", "--render"}, RunMode::server_render},
        {{"--server", "--extract-working-replays"}, RunMode::server},
        {{"--extract-working-replays"}, RunMode::extraction},
        {{"--extract-working-replays", "--render"}, RunMode::extraction},
        {{"--headless", "r.bin"}, RunMode::headless_replay},
        {{"--headless", "--render", "r.bin"}, RunMode::headless_replay},
        {{"--render", "r.bin"}, RunMode::render},
        {{"--web"}, RunMode::client},
    };
    for (const auto& c : cases) EXPECT_EQ(choose(args(c.argv)), c.mode) << testing::PrintToString(c.argv);
}

TEST_F(RunModes, EventLoopExitCodes) {
    // A quit without a value means 0 and one with a value means that value. The loop stops at the
    // first ending event, so quit 3 followed by quit 4 returns 3 and leaves one event queued. A
    // thread error gives 1, and an unknown or harmless event gives no code.
    struct Case {
        std::vector<events::Event> queued;
        std::optional<int> code;
        std::size_t left;  // events still queued afterwards
    } cases[] = {
        {{}, std::nullopt, 0},
        {{{"quit", {}}}, 0, 0},
        {{{"quit", {Value(3)}}}, 3, 0},
        {{{"quit", {Value(3)}}, {"quit", {Value(4)}}}, 3, 1},
        {{{"keypressed", {Value("a")}}, {"threaderror", {Value("boom")}}, {"quit", {}}}, 1, 1},
        {{{"resize", {Value(10), Value(20)}}}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        events::clear();
        for (const auto& e : c.queued) events::push(e);
        EXPECT_EQ(event_loop(), c.code);
        std::size_t left = 0;
        while (events::poll()) ++left;
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(RunModes, EventLoopRoutesEventsAndCleansUpOnExit) {
    s().video_encoder = std::make_shared<FakeEncoder>(&calls);
    events::push("keypressed", {Value("a"), Value("a"), Value(false)});
    // Eight arguments go in, and the expected log shows that six reach the game handler.
    events::push("touchmoved", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(event_loop(settings.get(), gh.get(), ui.get()), std::nullopt);
    events::push("quit", {Value(2)});
    // Cleanup has an order: the encoder stops first, then the game, and the settings are saved
    // last.
    EXPECT_EQ(event_loop(settings.get(), gh.get(), ui.get()), 2);
    EXPECT_EQ(calls, (Calls{"gh.event keypressed 3", "ui.event keypressed", "gh.event touchmoved 6",
                            "ui.event touchmoved", "encoder.stop", "gh.stop", "settings.save"}));
    // Without arguments nothing but the encoder is touched.
    calls.clear();
    events::push("threaderror", {Value("t"), Value("bad")});
    EXPECT_EQ(event_loop(), 1);
    // The encoder stopped at the previous exit, so not even that call is logged.
    EXPECT_TRUE(calls.empty());
}

TEST_F(RunModes, ScheduledServerExitWaitsForIdle) {
    std::size_t players = 1;
    s().server.online_players = [&] { return players; };
    auto& scheduled = platform::get_channel("scheduled_exit");
    auto& running = platform::get_channel("game_thread_running");

    // server_exit has no result of its own; event_loop shows whether it queued a quit. Three
    // things must hold together: a code is scheduled, no player is online, and no replay is being
    // verified.
    server_exit();
    EXPECT_EQ(event_loop(), std::nullopt) << "nothing scheduled";
    scheduled.push(Value(5));
    server_exit();
    EXPECT_EQ(event_loop(), std::nullopt) << "a player is online";
    players = 0;
    running.push(Value(true));
    server_exit();
    EXPECT_EQ(event_loop(), std::nullopt) << "a replay is being verified";
    // The old true is removed first, so that false is the one value on the channel.
    running.clear();
    running.push(Value(false));
    server_exit();
    EXPECT_EQ(event_loop(), 5);
    EXPECT_EQ(scheduled.count(), 1u) << "the code stays on the channel";
    // Emptying the channel cancels the exit.
    scheduled.clear();
    server_exit();
    EXPECT_EQ(event_loop(), std::nullopt) << "unscheduled";
}

TEST_F(RunModes, FrameLimiterKeepsItsSchedule) {
    double t = 100;  // times are binary fractions, so the arithmetic is exact
    std::vector<double> sleeps;
    FrameLimiter limiter(
        4, [&] { return t; }, [&](double d) { sleeps.push_back(d); t += d; });
    // Plays one frame: the limiter waits, then the work takes its time. The result is the first
    // sleep, or 0 when there was none; the fake sleep moves the clock too.
    auto frame = [&](double limit, double work) {
        sleeps.clear();
        limiter.wait(limit);
        t += work;
        return sleeps.empty() ? 0.0 : sleeps[0];
    };
    // The deadlines lie 0.25 s apart, starting at 100.25. The first frame sleeps 0.25 and works
    // until 100.375; the second sleeps 0.125 to reach 100.5 and then works until 101.375.
    EXPECT_EQ(frame(4, 0.125), 0.25);
    EXPECT_EQ(frame(4, 0.875), 0.125);
    // A late frame: no sleeping until the loop is ahead of the schedule again.
    EXPECT_EQ(frame(4, 0), 0.0);
    EXPECT_EQ(frame(4, 0), 0.0);
    EXPECT_EQ(frame(4, 0), 0.0);
    // The clock still stands at 101.375. The deadlines 100.75, 101 and 101.25 had passed, and
    // 101.5 is the first one ahead, hence 0.125.
    EXPECT_EQ(frame(4, 0), 0.125);
    // No limit: no sleeping, and the schedule point stands still.
    double point = limiter.schedule_point();
    // Four frames of 0.5 s move the clock from 101.5 to 103.5 while the schedule stays at 101.5.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(0, 0.5), 0.0);
    EXPECT_EQ(limiter.schedule_point(), point);
    // A limit again: the schedule point, now 2 s behind, is caught up before any sleep.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(frame(8, 0), 0.0) << i;
    // Sixteen steps of 0.125 s brought the schedule level with the clock at 103.5, so the next
    // deadline is 0.125 s ahead.
    EXPECT_EQ(frame(8, 0), 0.125);
}

TEST_F(RunModes, MountsPackFoldersAtTheirVersion) {
    // No fakes are installed, so the mode itself fails with 1. Mounting happens earlier, inside
    // run, and can be checked all the same.
    std::string dir = test::make_temp_dir();
    std::ofstream(dir + "/pack.json") << "{}";
    // Prefixing with the version also works for texts that are no game version.
    FrameFunction f = run(args({"--headless", "r.bin", "--mount-pack-folder", "7", dir}));
    EXPECT_TRUE(platform::fs::is_file("packs7/pack.json"));
    EXPECT_EQ(f(), 1) << "headless without game handler is not available";
    EXPECT_FALSE(platform::fs::symlinks_allowed());
    // Unmounted here so that the check after the loop starts from an empty mount point.
    platform::fs::unmount(dir);

    // The version becomes part of a folder name, so separators and ".." are refused because they
    // could lead elsewhere.
    for (std::string bad : {"../x", "a/b", "a\\b", ".."}) {
        try {
            run(args({"--headless", "r", "--mount-pack-folder", bad, dir}));
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("must not contain"), std::string::npos);
        }
    }
    EXPECT_FALSE(platform::fs::exists("packs7/pack.json"));
    EXPECT_THROW(run(args({"--headless", "r", "--mount-pack-folder", "21", dir + "/missing"})), std::exception);
}

TEST_F(RunModes, MigrationRunsAlone) {
    install_fakes();
    std::string migrated;
    s().server.migrate = [&](const std::string& p) { migrated = p; };
    s().server.start = [&](bool) -> std::function<void()> {
        ADD_FAILURE() << "server started";
        return {};
    };
    // Migration comes before the server and the mounts: the server hook would fail the test, and a
    // folder that does not exist would make mounting throw.
    FrameFunction f = run(args({"--migrate", "old.db", "--server", "--mount-pack-folder", "21", "/nowhere"}));
    EXPECT_EQ(migrated, "old.db");
    EXPECT_EQ(f(), 0);
    EXPECT_TRUE(calls.empty());

    // Without a migration hook the request ends with 1 instead of being skipped.
    s().server.migrate = nullptr;
    EXPECT_EQ(run(args({"--migrate", "old.db"}))(), 1) << "no migration present";
}

TEST_F(RunModes, ModesWithoutTheirServiceFail) {
    // install_fakes is not called, so these modes find no service. They report it as exit code 1
    // from the frame function and do not throw.
    for (auto argv : std::vector<std::vector<std::string>>{
             {"--server"}, {"--server", "--render"}, {"--extract-working-replays"}, {"--render", "r.bin"}}) {
        EXPECT_EQ(run(args(argv))(), 1) << testing::PrintToString(argv);
    }
}

TEST_F(RunModes, HeadlessReplay) {
    install_fakes();
    try {
        run(args({"--headless"}));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Started headless mode without replay");
    }
    // The missing replay is noticed before the game handler or the settings are touched.
    EXPECT_TRUE(calls.empty());
    FrameFunction f = run(args({"--headless", "--render", "r.bin"}));
    // The whole replay plays inside run; the frame function afterwards just delivers the exit
    // code.
    EXPECT_EQ(calls, (Calls{"global_config.init", "gh.await_init", "gh.replay_start r.bin", "gh.run_until_death"}));
    EXPECT_EQ(f(), 0);
    EXPECT_EQ(gh->tick, 480u) << "ran to the death, not beyond";
}

TEST_F(RunModes, HeadlessReplayWithoutDeathEndsAMinuteAfterItsInput) {
    install_fakes();
    gh->death_tick.reset();
    EXPECT_EQ(run(args({"--headless", "r.bin"}))(), exit_no_death);
    // The input ran out after tick 240, at 1 s; the run ends at the first tick past 61 s.
    EXPECT_EQ(gh->tick, 240u + 60 * 240 + 1);

    // A death in the last second of the allowance still counts.
    gh->tick = 0;
    // Death at tick 14640 comes one tick before the limit, which falls at 14641.
    gh->death_tick = 240 + 60 * 240;
    EXPECT_EQ(run(args({"--headless", "r.bin"}))(), 0);
}

TEST_F(RunModes, ReplayTimeLimitCases) {
    // Input ends at tick 100 in these cases, and the allowance is 60 s on the game's own clock. At
    // 240 ticks per second that is 14400 ticks, or 28800 at half speed. A clock that stands still
    // is cut off after 600 s counted in ticks, and a time that is not a number ends the run at
    // once.
    struct Case {
        const char* what;
        std::function<double(std::uint64_t tick)> clock;  // the timed score after a tick
        std::uint64_t ends_at;                             // the tick after which the limit holds
    } cases[] = {
        {"a running clock", [](std::uint64_t t) { return t / 240.0; }, 100 + 60 * 240 + 1},
        {"a clock at half speed", [](std::uint64_t t) { return t / 480.0; }, 100 + 120 * 240 + 1},
        {"a clock that stands still", [](std::uint64_t) { return 5.0; }, 100 + 600 * 240},
        {"a time that is not a number", [](std::uint64_t t) { return t > 150 ? std::nan("") : 1.0; }, 151},
    };
    // The unsigned difference accepts the expected tick and one on either side; a larger shortfall
    // wraps to a huge number and fails. The cap on tick ends the loop if the limit is not reached.
    for (const auto& c : cases) {
        ReplayTimeLimit limit;
        std::uint64_t tick = 0;
        while (!limit.exceeded(tick >= 100, c.clock(tick), 240) && tick < 10'000'000) ++tick;
        // (ticks are summed in seconds, so the last one may fall either side)
        EXPECT_LE(tick - c.ends_at + 1, 2u) << c.what << ": " << tick;
    }
    // The clock value climbs to 99999 s here, yet the allowance must not start before the input
    // has ended.
    ReplayTimeLimit never;
    for (int i = 0; i < 100'000; ++i) ASSERT_FALSE(never.exceeded(false, i, 240)) << "input still running";
}

TEST_F(RunModes, HeadlessReplayEndsOnAnInterrupt) {
    install_fakes();
    gh->death_tick.reset();
    gh->input_ticks = 1'000'000'000;  // a run that would go on for days
    gh->at_tick = [](std::uint64_t t) {
        if (t == 50) events::push("quit");
    };
    // An interrupted headless run gives 1 even though the quit has no value, because the replay
    // was not finished. In event_loop the same event gives 0.
    EXPECT_EQ(run(args({"--headless", "r.bin"}))(), 1);
    EXPECT_EQ(gh->tick, 50u);

    // A thread error ends it too.
    gh->tick = 0;
    // The tick counter was reset above because the same fake serves both runs.
    gh->at_tick = [](std::uint64_t t) {
        if (t == 7) events::push("threaderror", {Value("t"), Value("boom")});
    };
    EXPECT_EQ(run(args({"--headless", "r.bin"}))(), 1);
    EXPECT_EQ(gh->tick, 7u);
}

TEST_F(RunModes, InterruptibleSleepWakesOnAPendingInterrupt) {
    events::install_interrupt_handler();
    std::raise(SIGTERM);
    // The signal is noted but not yet an event. The sleep looks at this mark, and pump later
    // clears it and queues the quit.
    ASSERT_TRUE(events::interrupt_pending());
    interruptible_sleep(3600);  // returns at once, or the test never ends
    events::pump();
    EXPECT_FALSE(events::interrupt_pending());
    auto e = events::poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "quit");
    // A negative duration and one that is not a number must return without waiting.
    interruptible_sleep(-1);
    interruptible_sleep(std::nan(""));
}

TEST_F(RunModes, ServerFrame) {
    int passes = 0;
    // start receives the --web choice and returns the function that the server runs once per
    // frame.
    s().server.start = [&](bool web) -> std::function<void()> {
        EXPECT_TRUE(web);
        return [&] { ++passes; };
    };
    s().mirror_update = [&] { calls.push_back("mirror"); };
    s().run_main_thread_task = [&] { calls.push_back("task"); };
    FrameFunction f = run(args({"--server", "--web"}));
    EXPECT_EQ(f(), std::nullopt);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(calls, (Calls{"mirror", "task"}));
    platform::get_channel("scheduled_exit").push(Value(4));
    // The scheduled code is picked up and returned within the same frame, as no player is online
    // and no replay is being verified.
    EXPECT_EQ(f(), 4);
    platform::get_channel("scheduled_exit").clear();
}

TEST_F(RunModes, ClientFrameOrder) {
    install_fakes();
    // The frame draws, so a GL context has to exist before the client starts.
    ASSERT_TRUE(platform::window::ensure_gl_context());
    // Each hook logs its own name, which places the optional services in the same ordered list as
    // the fakes.
    for (const char* hook : {"worker", "callbacks", "audio", "task", "mirror"}) {
        auto f = [this, hook] { calls.push_back(hook); };
        if (std::string(hook) == "worker") s().worker_update = f;
        if (std::string(hook) == "callbacks") s().channel_callbacks_update = f;
        if (std::string(hook) == "audio") s().audio_update = f;
        if (std::string(hook) == "task") s().run_main_thread_task = f;
        if (std::string(hook) == "mirror") s().mirror_update = f;
    }
    FrameFunction f = run(args({"r.bin"}));
    // The loading screen opens before the slower startup steps. The replay is not started yet,
    // since gh.init has stored its callback without calling it.
    EXPECT_EQ(calls, (Calls{"ui.open loading", "global_config.init", "fullscreen", "gh.init"}));
    calls.clear();
    EXPECT_EQ(f(), std::nullopt);
    // Updates come before drawing, the game is drawn before the preview, and the interface is
    // drawn last, on top.
    EXPECT_EQ(calls, (Calls{"worker", "callbacks", "ui.update", "audio", "task", "mirror", "gh.update", "gh.draw",
                            "ui.preview", "ui.draw"}));

    // Initialisation completes in a later frame: the replay starts and the game screen opens.
    calls.clear();
    gh->pending_done();
    EXPECT_EQ(calls, (Calls{"gh.replay_start r.bin", "ui.open game"}));

    calls.clear();
    events::push("quit", {Value(3)});
    EXPECT_EQ(f(), 3);
    // Just the last two calls are compared, because the frame may log other work before the exit.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (Calls{"gh.stop", "settings.save"}));

    // A replay whose level does not start costs the replay: the level select opens.
    calls.clear();
    gh->start_failure = "Could not decode sound file x.ogg";
    FrameFunction again = run(args({"r.bin"}));
    // Completing initialisation now triggers the failing start. The LevelStartError is handled
    // inside the callback, so the program goes on with another screen.
    gh->pending_done();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (Calls{"gh.replay_start r.bin", "ui.open levelselect"}));
    events::push("quit");
    EXPECT_EQ(again(), 0);
    platform::window::close();
}

}  // namespace
}  // namespace qv::run_modes
