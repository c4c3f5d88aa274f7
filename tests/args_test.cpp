/*
 * Checks how the command line becomes Args and how other threads read it. The first tests work on
 * the value parse returns. The last two publish it with set_main and read it back through get,
 * headless and main_headless, from the main thread and from workers. They clear the
 * "command_line_arguments" channel first, so that an earlier set_main cannot answer for them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "args.hpp"
#include "context.hpp"
#include "platform/channel.hpp"

namespace qv::args {
namespace {

// Uses EXPECT because ASSERT needs a function returning void; a failed parse is reported with its
// error text and the test goes on with default Args.
Args parsed(const std::vector<std::string>& argv) {
    auto r = parse(argv);
    EXPECT_TRUE(r.args) << r.err;
    return r.args.value_or(Args{});
}

TEST(Args, OptionsFillTheirFields) {
    Args a = parsed({"r.bin", "--replay-viewer", "--web", "--mount-pack-folder", "21", "/p/a", "--mount-pack-folder",
                     "192", "b.zip", "--render"});
    EXPECT_EQ(a.replay_file, "r.bin");
    EXPECT_TRUE(a.replay_viewer);
    EXPECT_TRUE(a.web);
    EXPECT_TRUE(a.render);
    EXPECT_FALSE(a.server);
    EXPECT_FALSE(a.headless);
    EXPECT_FALSE(a.migrate);
    using P = std::pair<std::string, std::string>;
    // Repeated options add up in the order given, each as a pair of its two values.
    EXPECT_EQ(a.mount_pack_folder, (std::vector<P>{{"21", "/p/a"}, {"192", "b.zip"}}));

    Args none = parsed({});
    EXPECT_EQ(none, Args{});
    EXPECT_TRUE(none.mount_pack_folder.empty());
}

// --render takes back the headless mode that --server brings, but not that of --migrate or
// --extract-working-replays. Right after parsing, is_main_headless equals headless.
TEST(Args, HeadlessRules) {
    struct Case {
        std::vector<std::string> argv;
        bool headless;
    } cases[] = {
        {{}, false},
        {{"--headless"}, true},
        {{"--server"}, true},
        {{"--server", "--render"}, false},
        {{"--render"}, false},
        {{"--migrate", "db"}, true},
        {{"--migrate", "db", "--server", "--render"}, true},
        {{"--extract-working-replays"}, true},
        {{"--extract-working-replays", "--render"}, true},
        {{"--web"}, false},
    };
    for (const auto& c : cases) {
        Args a = parsed(c.argv);
        EXPECT_EQ(a.headless, c.headless) << testing::PrintToString(c.argv);
        EXPECT_EQ(a.is_main_headless, c.headless) << testing::PrintToString(c.argv);
    }
}

TEST(Args, HelpShowsEveryOptionWithItsText) {
    auto r = parse({"--help"});
    // Help yields no Args, exit code 0 and its text in out; the wrong command lines below yield
    // another code and text in err.
    ASSERT_FALSE(r.args);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* text : {
             "Quorvane", "qvane", "replay_file", "Path to replay file.", "--replay-viewer",
             "Close the game after replay has finished. Only does anything if a replay file is given.",
             "--headless", "Run the game in headless mode.", "--server", "Start the game server.", "--render",
             "Render a video of the given replay. Also enables server side replay rendering for #1 scores.", "--web",
             "Enables the web api.", "--migrate <path>", "Steam version server database to migrate to new format.",
             "--mount-pack-folder <192|20|21> <path>",
             "Mount a different pack folder/archive into the game. All packs in the folder/archive must have the "
             "same game version.",
             "--extract-working-replays", "Extracts all replays from submitted scores that are working."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST(Args, WrongCommandLinesEndWithTheParsersComplaint) {
    // In turn: an unknown option, a second positional argument, a missing value, and one value
    // where two are needed.
    std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"a", "b"}, {"--migrate"}, {"--mount-pack-folder", "21"},
    };
    for (const auto& c : cases) {
        auto r = parse(c);
        EXPECT_FALSE(r.args) << testing::PrintToString(c);
        EXPECT_NE(r.exit_code, 0) << testing::PrintToString(c);
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(c);
    }
}

TEST(Args, OtherThreadsReadACopyThatIsAlwaysHeadless) {
    Context ctx;
    Context::Scope scope(ctx);
    platform::get_channel("command_line_arguments").clear();
    std::string error;
    // The error is caught inside the thread, since an exception that leaves a thread's function
    // ends the program.
    std::thread([&] {
        try {
            get();
        } catch (const Error& e) {
            error = e.what();
        }
    }).join();
    EXPECT_EQ(error, "args has to be included in main thread before usage in other threads");

    Args main = parsed({"--render", "x.bin", "--mount-pack-folder", "20", "/q"});
    set_main(main);
    EXPECT_EQ(get(), main);
    Args seen;
    std::thread([&] { seen = get(); }).join();
    EXPECT_TRUE(seen.headless);
    EXPECT_FALSE(seen.is_main_headless);
    // headless is the one field that differs: with it put back, the copy equals the main thread's
    // Args.
    seen.headless = false;
    EXPECT_EQ(seen, main);
    // Peeked, never taken.
    EXPECT_EQ(platform::get_channel("command_line_arguments").count(), 1u);
}

TEST(Args, HeadlessAnswersBeforeAndAfterTheCommandLineIsPublished) {
    Context ctx;
    Context::Scope scope(ctx);
    platform::get_channel("command_line_arguments").clear();
    // No command line yet and no window: a test or a tool, which draws nothing.
    EXPECT_TRUE(headless());
    EXPECT_TRUE(main_headless());
    // Both start as the opposite of what is expected, so a worker that wrote nothing would fail
    // the test.
    bool worker_headless = false, worker_main_headless = true;
    set_main(parsed({"x.bin"}));
    EXPECT_FALSE(headless());
    EXPECT_FALSE(main_headless());
    std::thread([&] {
        worker_headless = headless();
        worker_main_headless = main_headless();
    }).join();
    EXPECT_TRUE(worker_headless);
    EXPECT_FALSE(worker_main_headless);
    set_main(parsed({"--headless", "x.bin"}));
    std::thread([&] { worker_main_headless = main_headless(); }).join();
    EXPECT_TRUE(worker_main_headless);
    // Leaves no command line behind for tests that run later in this process.
    platform::get_channel("command_line_arguments").clear();
}

}  // namespace
}  // namespace qv::args
