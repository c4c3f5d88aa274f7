// `qvane --render` of a recorded 2.1 replay, checked with ffprobe and ffmpeg: the video's size,
// rate and frame count, its audio, and sampled frames against the frame drawn in process at the
// same tick.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "args.hpp"
#include "async.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "platform/canvas.hpp"
#include "platform/filesystem.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "replay.hpp"
#include "settings_fixture.hpp"
#include "support/command.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

namespace gh = qv::game_handler;
namespace gfx = qv::platform::graphics;
using gh::replay::Replay;
using platform::Value;

std::pair<int, std::string> shell(const std::string& cmd) { return run_command(cmd + " 2>&1"); }

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// A pack whose one level closes a full ring of walls at once: a replay of about half a second.
struct RushPack {
    std::string root = make_temp_dir();
    std::string pack_id = "fx_qv_render_1";
    void write(const std::string& rel, const std::string& text) const {
        auto p = std::filesystem::path(root) / "render21" / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    RushPack() {
        const auto showcase = std::filesystem::path(fixture("../../examples/packs21/qv_showcase21"));
        write("pack.json", R"({"disambiguator": "fx", "author": "qv", "name": "render", "version": 1})");
        std::filesystem::create_directories(std::filesystem::path(root) / "render21/Music");
        std::filesystem::create_directories(std::filesystem::path(root) / "render21/Styles");
        std::filesystem::copy_file(showcase / "Music/showcase21.ogg", std::filesystem::path(root) / "render21/Music/m.ogg");
        write("Music/m.json", R"({"id": "m", "file_name": "m.ogg", "segments": [{"time": 0}]})");
        std::filesystem::copy_file(showcase / "Styles/neon21.json", std::filesystem::path(root) / "render21/Styles/s.json");
        write("Levels/rush.json",
              R"({"id": "rush", "musicId": "m", "styleId": "neon21", "luaFile": "Scripts/rush.lua"})");
        write("Scripts/rush.lua", R"(
            function onInit() l_setSpeedMult(14) l_setRotationSpeed(0.1) end
            function onLoad() for i = 0, 5 do w_wall(i, 80) end end
        )");
    }
};

class RenderMode : public SettingsTest {
protected:
    RushPack pack;
    std::string dir = make_temp_dir();
    bool window_open = false;

    void SetUp() override {
        SettingsTest::SetUp();
        // The games draw only when a window was open as they were prepared.
        platform::window::use_offscreen_driver();
        platform::window::Config c;
        c.width = c.height = 64;
        c.min_width = c.min_height = 0;
        c.visible = false;
        c.msaa = 0;
        try {
            platform::window::open(c);
            window_open = true;
        } catch (const platform::window::Error&) {
        }
        args::Args a;
        a.headless = a.is_main_headless = !window_open;
        args::set_main(a);
        platform::fs::mount(pack.root, "packs21");
        gh::load();
        gh::profile::open_or_new("tester");
        async::busy_await(gh::init());
    }
    void TearDown() override {
        gh::stop();
        gh::profile::close();
        platform::window::close();
        platform::fs::unmount(pack.root);
        SettingsTest::TearDown();
    }

    // Records an attempt without input; the replay and the tick (counted from the start's own
    // first tick as 1) in which the player died.
    std::pair<std::shared_ptr<Replay>, int> record() {
        Value options = Value::table();
        options.set("difficulty_mult", Value(1.0));
        gh::set_version(21);
        async::busy_await(gh::record_start(pack.pack_id, "rush", options));
        int ticks = 1;
        while (!gh::is_dead() && ticks < 240 * 10) {
            gh::update(false);
            ++ticks;
        }
        EXPECT_TRUE(gh::is_dead());
        gh::stop();
        auto rows = gh::profile::get_scores(pack.pack_id, "rush", options);
        if (rows.empty()) return {nullptr, 0};
        const auto& hash = rows.back().replay_hash;
        return {std::make_shared<Replay>(Replay::from_file("replays/" + hash.substr(0, 2) + "/" + hash)), ticks};
    }
};

// Over the rows from `first_row` down (1920 pixels a row), so the game screen's timer bar at the
// top, which the video shows and a game-only reference frame does not, is left out.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t first_row = 0) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = first_row * 1920 * 4; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;  // alpha: the video has none
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    if (n == 0) return 0;
    double mse = sum / static_cast<double>(n);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(RenderMode, RendersARecordedReplayToOutputMp4) {
    auto [replay, death_tick] = record();
    ASSERT_TRUE(replay);
    ASSERT_GT(death_tick, 8);
    const std::string replay_file = dir + "/rush.qvr";
    std::ofstream(replay_file, std::ios::binary) << replay->get_compressed();

    // The program, in a folder of its own (the output is relative to the working directory).
    auto [code, out] = shell("cd " + sh_quote(dir) + " && XDG_DATA_HOME=" + sh_quote(make_temp_dir()) + " " +
                             sh_quote(qvane_exe()) + " --render " + sh_quote(replay_file) + " --mount-pack-folder 21 " +
                             sh_quote(pack.root));
    ASSERT_EQ(code, 0) << out;
    const std::string video = dir + "/output.mp4";
    ASSERT_TRUE(std::filesystem::exists(video)) << out;

    auto [probe_code, probe_out] =
        shell("ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,r_frame_rate,"
              "nb_read_frames,duration,sample_rate -of json " + sh_quote(video));
    ASSERT_EQ(probe_code, 0) << probe_out;
    const auto j = nlohmann::json::parse(probe_out, nullptr, false);
    ASSERT_TRUE(j.contains("streams")) << probe_out;
    const nlohmann::json* v = nullptr;
    const nlohmann::json* a = nullptr;
    for (const auto& s : j["streams"]) {
        if (s.value("codec_type", "") == "video") v = &s;
        if (s.value("codec_type", "") == "audio") a = &s;
    }
    ASSERT_TRUE(v && a) << probe_out;
    EXPECT_EQ((*v)["width"], 1920);
    EXPECT_EQ((*v)["height"], 1080);
    EXPECT_EQ((*v)["r_frame_rate"], "60/1");
    // 4 ticks a frame after the start's own tick: the death shows in frame ceil((death - 1) / 4).
    const int death_frame = (death_tick - 1 + 3) / 4;
    EXPECT_EQ((*v)["nb_read_frames"], std::to_string(death_frame + 179));
    EXPECT_EQ((*a)["sample_rate"], "48000");
    const double video_seconds = std::stod((*v)["duration"].get<std::string>());
    const double audio_seconds = std::stod((*a)["duration"].get<std::string>());
    EXPECT_NEAR(audio_seconds, video_seconds, 1024.0 / 48000 + 1e-6);

    auto [vol_code, vol_out] = shell("ffmpeg -v info -nostats -i " + sh_quote(video) + " -map 0:a -af volumedetect -f null -");
    ASSERT_EQ(vol_code, 0) << vol_out;
    auto at = vol_out.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << vol_out;
    EXPECT_GT(std::stod(vol_out.substr(at + 12)), -40) << "the music is in the video";

    // The same replay drawn in process as the client draws its frame, at the ticks of sampled
    // frames before the death (nothing random is drawn before it).
    if (!window_open) GTEST_SKIP() << "no GL window in process";
    gh::set_game_dimensions(1920, 1080);
    async::busy_await(gh::replay_start(replay));
    auto target = std::make_shared<platform::Canvas>(1920, 1080, 4);
    const std::vector<int> samples{2, death_frame / 2, death_frame - 1};
    int frame = 0;
    for (int sample : samples) {
        SCOPED_TRACE("frame " + std::to_string(sample));
        while (frame < sample) {
            for (int t = 0; t < 4; ++t) gh::update(false);
            ++frame;
        }
        gfx::set_canvas(target);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        gh::draw(1.0 / 60);
        gfx::set_canvas(nullptr);
        std::vector<std::uint8_t> drawn;
        target->read_pixels(drawn);

        const std::string raw = dir + "/frame.rgba";
        auto [ff_code, ff_out] = shell("ffmpeg -v error -y -i " + sh_quote(video) + " -vf 'select=eq(n\\," +
                                       std::to_string(sample - 1) + ")' -frames:v 1 -f rawvideo -pix_fmt rgba " +
                                       sh_quote(raw));
        ASSERT_EQ(ff_code, 0) << ff_out;
        std::ifstream in(raw, std::ios::binary);
        std::vector<std::uint8_t> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(decoded.size(), drawn.size());
        EXPECT_GE(psnr(decoded, drawn, 160), 35);
        // Not a blank picture matched with a blank picture.
        std::size_t lit = 0;
        for (std::size_t i = 0; i < drawn.size(); i += 4) lit += drawn[i] + drawn[i + 1] + drawn[i + 2] > 60;
        EXPECT_GT(lit, drawn.size() / 4 / 20);
    }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(RenderModeErrors, WithoutAReplayFileTheProgramEndsWithTheError) {
    const std::string dir = make_temp_dir();
    auto [code, out] = shell("cd " + sh_quote(dir) + " && XDG_DATA_HOME=" + sh_quote(make_temp_dir()) + " " +
                             sh_quote(qvane_exe()) + " --render");
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("trying to render replay without replay"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/output.mp4"));
}

}  // namespace
}  // namespace qv::test
