// Plays the built program with the keyboard alone in a real window (xvfb-run, xdotool): the
// level select, a fixture level that kills within seconds, the death overlay's keys, leaving a
// live attempt, a start that fails, and the saved replay in the viewer and in the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "platform/sqlite.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

using e2e::count;
using e2e::have;
using e2e::pixels;
using e2e::read_file;
namespace fs = std::filesystem;

// Pixels of the level select's highlight (olive) in the screenshot.
int highlighted(const std::vector<unsigned char>& px) {
    int n = 0;
    for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
        const int r = px[i], g = px[i + 1], b = px[i + 2];
        if (r > 60 && std::abs(r - g) < 12 && b < r / 3) ++n;
    }
    return n;
}

TEST(UiPlay, KeyboardPlaysFromStartToDeathAndRetry) {
    if (!have("xvfb-run") || !have("xdotool") || !have("ffmpeg")) GTEST_SKIP() << "needs xvfb-run, xdotool and ffmpeg";
    const fs::path home = make_temp_dir(), out = make_temp_dir();
    ASSERT_EQ(e2e::run_keyboard_script("ui_play.sh", home, out), 0) << read_file(out / "xvfb.log");
    const std::string script = read_file(out / "script.log");
    EXPECT_EQ(script.find("timed out"), std::string::npos) << script;
    EXPECT_NE(script.find("client 0"), std::string::npos) << script;

    const std::string log = read_file(out / "qvane.log");
    // Start-up: the loading screen, then the level select.
    ASSERT_LT(log.find("Opened screen\tloading"), log.find("Opened screen\tlevelselect")) << log;
    // The 1.92 start fails while that game is missing; once it is there the level plays.
    const bool played_192 =
        log.find("Could not start the level: Game with version '192' does not exist or is unsupported.") ==
        std::string::npos;
    // Two attempts of the fixture level (and the 1.92 one), each through the loading screen; four
    // times at the level select (start, "Back", leaving a live attempt, after the 1.92 level).
    EXPECT_EQ(count(log, "Opened screen\tgame"), played_192 ? 3 : 2) << log;
    EXPECT_EQ(count(log, "Opened screen\tlevelselect"), 4) << log;
    EXPECT_EQ(count(log, "Opened screen\tloading"), 4) << log;
    // Retry, the run after it and the later start: three starts of the fixture level's script.
    EXPECT_GE(count(log, "initialized environment"), 3) << log;

    EXPECT_GT(highlighted(pixels(out / "levelselect.png")), 2000);
    EXPECT_GT(highlighted(pixels(out / "back.png")), 2000);

    // Both deaths and the attempt left alive were saved, each with its replay file.
    platform::sqlite::Database db((home / "qvane/profiles/default.db").string(), platform::sqlite::Mode::read_only);
    auto rows = db.prepare("SELECT replay_hash, score FROM scores");
    int saved = 0;
    while (rows.step()) {
        ++saved;
        const std::string hash = rows.text(0);
        EXPECT_TRUE(fs::exists(home / "qvane/replays" / hash.substr(0, 2) / hash)) << hash;
    }
    EXPECT_EQ(saved, played_192 ? 4 : 3);

    // The viewer ends by itself with code 0, not before 3 s after the replayed death.
    std::istringstream viewer(read_file(out / "viewer.txt"));
    int code = -1;
    double seconds = 0;
    viewer >> code >> seconds;
    EXPECT_EQ(code, 0) << read_file(out / "viewer.log");
    EXPECT_GT(seconds, 3.0);
    EXPECT_NE(read_file(out / "viewer.log").find("Opened screen\tgame"), std::string::npos);
    // Without the option the replay returns to the level select.
    const std::string replay = read_file(out / "replay.log");
    EXPECT_LT(replay.find("Opened screen\tgame"), replay.find("Opened screen\tlevelselect")) << replay;
}

}  // namespace
}  // namespace qv::test
