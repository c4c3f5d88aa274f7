// The built program in a real window (xvfb-run, xdotool), keys only: a setting changed through
// the gear and saved by the close button; the example packs of every version walked and a 1.92
// and a 2.0 level played; a pack the program's own web API offers downloaded, installed and
// played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "config_json.hpp"
#include "e2e/e2e_support.hpp"
#include "platform/sqlite.hpp"

namespace qv::test::e2e {
namespace {

using platform::Value;

bool can_drive_a_window() { return have("xvfb-run") && have("xdotool") && have("ffmpeg"); }

void expect_clean_run(const fs::path& out) {
    const std::string script = read_file(out / "script.log");
    EXPECT_EQ(script.find("timed out"), std::string::npos) << script;
    EXPECT_NE(script.find("client 0"), std::string::npos) << script;
}

std::map<std::string, Value> settings_in(const fs::path& file) {
    std::string problem;
    auto v = config_json::decode_object(read_file(file), problem);
    std::map<std::string, Value> out;
    if (!v) {
        ADD_FAILURE() << file << ": " << problem;
        return out;
    }
    for (const auto& [k, value] : v->as_table().hash) {
        if (k.is_string()) out[k.as_string()] = value;
    }
    return out;
}

struct Score {
    std::string pack, level;
    double score;
    std::string replay_hash;
};

std::vector<Score> scores(const fs::path& home) {
    platform::sqlite::Database db((home / "qvane/profiles/default.db").string(), platform::sqlite::Mode::read_only);
    auto rows = db.prepare("SELECT pack, level, score, replay_hash FROM scores ORDER BY created, rowid");
    std::vector<Score> out;
    while (rows.step()) out.push_back({rows.text(0), rows.text(1), rows.number(2), rows.text(3)});
    return out;
}

void expect_replay_file(const fs::path& home, const Score& s) {
    ASSERT_GE(s.replay_hash.size(), 2u);
    EXPECT_TRUE(fs::exists(home / "qvane/replays" / s.replay_hash.substr(0, 2) / s.replay_hash)) << s.replay_hash;
}

// Every regular file under a native folder with its bytes, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
    return out;
}

// White pixels of each frame of a 1280 × 720 video, in its top 200 rows and below them.
std::vector<std::pair<int, int>> white_pixels(const fs::path& video) {
    constexpr int w = 1280, h = 720, top_rows = 200;
    std::vector<std::pair<int, int>> out;
    FILE* in = popen(("ffmpeg -loglevel error -i '" + video.string() + "' -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!in) return out;
    std::vector<unsigned char> frame(static_cast<std::size_t>(w) * h * 3);
    while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
        int top = 0, rest = 0;
        for (std::size_t i = 0; i < frame.size(); i += 3) {
            if (frame[i] > 230 && frame[i + 1] > 230 && frame[i + 2] > 230) ++(i / 3 / w < top_rows ? top : rest);
        }
        out.emplace_back(top, rest);
    }
    pclose(in);
    return out;
}

// Widths of the download bar in each frame of a 1280 × 720 video (0 where none shows): the
// widest white rectangle at least 20 pixels wide and 3 rows high, which no text or icon has.
std::vector<int> bar_widths(const fs::path& video) {
    constexpr int w = 1280, h = 720;
    std::vector<int> out;
    FILE* in = popen(("ffmpeg -loglevel error -i '" + video.string() + "' -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!in) return out;
    std::vector<unsigned char> frame(static_cast<std::size_t>(w) * h * 3);
    while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
        int widest = 0, last_run = 0, same_rows = 0;
        for (int y = 0; y < h; ++y) {
            int best = 0, run = 0;
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = &frame[(static_cast<std::size_t>(y) * w + x) * 3];
                run = p[0] > 230 && p[1] > 230 && p[2] > 230 ? run + 1 : 0;
                best = std::max(best, run);
            }
            same_rows = best >= 20 && best == last_run ? same_rows + 1 : 1;
            last_run = best;
            if (same_rows >= 3) widest = std::max(widest, best);
        }
        out.push_back(widest);
    }
    pclose(in);
    return out;
}

TEST(UiKeys, TheGearOpensTheSettingsWhereOfficialModeIsSwitchedAndSavedByTheCloseButton) {
    if (!can_drive_a_window()) GTEST_SKIP() << "needs xvfb-run, xdotool and ffmpeg";
    const fs::path home = make_temp_dir(), out = make_temp_dir();
    ASSERT_EQ(run_keyboard_script("ui_settings.sh", home, out), 0) << read_file(out / "xvfb.log");
    expect_clean_run(out);

    // The profile as the start wrote it, and as the close button saved it: official mode off,
    // nothing else changed.
    ASSERT_TRUE(fs::exists(out / "before.json"));
    auto before = settings_in(out / "before.json");
    auto after = settings_in(home / "qvane/config/default.json");
    ASSERT_EQ(before.at("official_mode"), Value(true));
    EXPECT_EQ(after.at("official_mode"), Value(false));
    after["official_mode"] = Value(true);
    EXPECT_EQ(after, before);
}

TEST(UiKeys, EveryVersionsPacksAreListedAndA192AndA20LevelArePlayed) {
    if (!can_drive_a_window()) GTEST_SKIP() << "needs xvfb-run, xdotool and ffmpeg";
    const fs::path home = make_temp_dir(), out = make_temp_dir();
    ASSERT_EQ(run_keyboard_script("ui_versions.sh", home, out), 0) << read_file(out / "xvfb.log");
    expect_clean_run(out);

    // The loading screen first: "Loading..." at the top over a bar still empty (nothing white
    // below but the pointer), then the level select with its white pack boxes.
    auto frames = white_pixels(out / "start.mkv");
    auto level_select = std::find_if(frames.begin(), frames.end(), [](auto f) { return f.first + f.second > 30000; });
    ASSERT_NE(level_select, frames.end()) << frames.size() << " frames";
    EXPECT_TRUE(std::any_of(frames.begin(), level_select, [](auto f) { return f.first > 300 && f.first < 3000 && f.second < 300; }))
        << ::testing::PrintToString(std::vector<std::pair<int, int>>(frames.begin(), level_select + 1));

    const std::string log = read_file(out / "qvane.log");
    EXPECT_EQ(log.find("Could not start the level"), std::string::npos) << log;
    EXPECT_EQ(count(log, "Opened screen\tgame"), 2) << log;
    EXPECT_EQ(count(log, "Opened screen\tlevelselect"), 3) << log;
    const std::size_t played_192 = log.find("Loading 'qv_basics192' assets"), played_20 = log.find("Loading 'qv_basics20' assets");
    ASSERT_LT(played_192, played_20) << log;
    EXPECT_NE(log.find("[compat.game192.lua_runtime]\tinitialized environment", played_192), std::string::npos) << log;
    EXPECT_NE(log.find("[compat.game20.lua_runtime]\tinitialized environment", played_20), std::string::npos) << log;
    // The 1.92 pack is first (shown at the start); walking down from it shows the packs below in
    // turn: the 2.1 ones, then 2.0, the last. (A step a slow frame repeats may pass over one.)
    auto shown = [&](const std::string& pack) { return log.find("Processed request for 'preview_data_" + pack + "'"); };
    ASSERT_LT(shown("192_qv_basics192"), log.find("Opened screen\tgame")) << log;
    const std::size_t core = shown("21_qv_core21"), showcase = shown("21_qv_showcase21"), last = shown("20_qv_basics20");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_TRUE(core != std::string::npos || showcase != std::string::npos) << log;
    if (core != std::string::npos) EXPECT_LT(played_192, core);
    if (core != std::string::npos && showcase != std::string::npos) EXPECT_LT(core, showcase);
    for (std::size_t p : {core, showcase}) {
        if (p != std::string::npos) EXPECT_LT(p, last) << log;
    }
    EXPECT_LT(last, played_20) << log;

    // Each attempt ran until the walls ended it, and was saved with its replay.
    auto saved = scores(home);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].pack, "qv_basics192");
    EXPECT_EQ(saved[0].level, "first_steps");
    EXPECT_EQ(saved[1].pack, "qv_basics20");
    EXPECT_EQ(saved[1].level, "spiral");
    for (const auto& s : saved) {
        EXPECT_GT(s.score, 0.5) << s.pack;
        expect_replay_file(home, s);
    }
}

TEST(UiKeys, APackOfTheWebApiIsDownloadedWithItsBarShowingThenChosenAndPlayed) {
    if (!can_drive_a_window() || !have("openssl")) GTEST_SKIP() << "needs xvfb-run, xdotool, ffmpeg and openssl";
    const fs::path home = make_temp_dir(), out = make_temp_dir();
    ASSERT_EQ(run_keyboard_script("ui_download.sh", home, out), 0) << read_file(out / "xvfb.log");
    expect_clean_run(out);
    EXPECT_NE(read_file(out / "script.log").find("server 0"), std::string::npos) << read_file(out / "server.log");

    const std::string log = read_file(out / "qvane.log");
    EXPECT_EQ(log.find("api request failed"), std::string::npos) << log;
    ASSERT_LT(log.find("Downloading\tquick_death"), log.find("Extracting\tdownload_cache/21_quick_death.zip")) << log;
    ASSERT_LT(log.find("Extracting"), log.find("Opened screen\tgame")) << log;

    // The bar showed while the archive arrived, and grew.
    std::vector<int> widths = bar_widths(out / "download.mkv");
    std::vector<int> shown;
    for (int width : widths) {
        if (width > 0) shown.push_back(width);
    }
    ASSERT_FALSE(shown.empty()) << widths.size() << " frames";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_LT(shown.front(), shown.back()) << ::testing::PrintToString(shown);

    // The pack as the server has it, and nothing left in the download cache.
    EXPECT_EQ(tree(home / "qvane/packs21/quick_death"), tree(out / "served/packs21/quick_death"));
    EXPECT_TRUE(tree(home / "qvane/download_cache").empty());

    auto saved = scores(home);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].pack, "qvfixtures_qvane_tests_A_Quick_Death_1");
    EXPECT_EQ(saved[0].level, "closed");
    expect_replay_file(home, saved[0]);
}

}  // namespace
}  // namespace qv::test::e2e
