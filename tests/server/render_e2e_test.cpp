// A first place uploaded by a 2.1 client to the built server started with rendering on: verified,
// ranked first, then rendered to a video beside the stored replay, which ffprobe reads as
// 1920x1080 at 60 frames a second with every frame up to 180 after the death.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "replay.hpp"
#include "server/server_process.hpp"
#include "server/upload_support.hpp"
#include "server/wire_client.hpp"
#include "support/video_probe.hpp"

namespace qv::test {
namespace {

using namespace wire;
using replay::Replay;

using upload::corpus;
using upload::read_str;

std::vector<std::string> rendering_server_args() {
    std::vector<std::string> a = {"--render"};
    for (auto& m : ServerProcess::mounts({"21"})) a.push_back(m);
    return a;
}

class RenderedUpload : public ::testing::Test {
protected:
    ServerProcess server{{}, rendering_server_args()};

    std::string expect(Client& c, std::uint8_t type) {
        auto a = c.read_sealed();
        EXPECT_TRUE(a) << server.output();
        if (!a) return {};
        EXPECT_EQ(a->type, type) << a->payload;
        return a->payload;
    }
};

TEST_F(RenderedUpload, AFirstPlaceIsRenderedBesideItsReplay) {
    const std::string bytes = corpus("orbit");
    ASSERT_FALSE(bytes.empty());
    Replay replay = Replay::new_from_data(bytes);

    Client c(server.port());
    c.key_exchange();
    const std::string account = u64(7101) + str("renderer") + str("pw");
    c.send_sealed(up_register, account);
    expect(c, down_registration_success);
    c.send_sealed(up_login, account);
    const std::string token = expect(c, down_login_success).substr(0, 8);
    c.send_sealed(up_ready, token);

    c.send_sealed(up_status, token);
    const std::string status = expect(c, down_status);
    std::string validator;
    for (std::size_t pos = 21; pos < status.size();) {
        std::string v = read_str(status, pos);
        const std::string tail = "_orbit_m_1";
        if (v.size() > tail.size() && v.compare(v.size() - tail.size(), tail.size(), tail) == 0) validator = v;
    }
    ASSERT_FALSE(validator.empty()) << server.output();

    // The attempt takes as long in real time as in the game.
    c.send_sealed(up_started_game, token + str(validator));
    ASSERT_TRUE(server.wait_for("client started game on"));
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(replay.input_tick_length) / 240));
    c.send_sealed(up_compressed_replay, token + u64(bytes.size()) + bytes);

    ASSERT_TRUE(server.wait_for("Saved new score", 0, std::chrono::seconds(25))) << server.output();
    ASSERT_TRUE(server.wait_for("Got new #1 on 'orbit'", 0, std::chrono::seconds(10))) << server.output();
    const std::size_t rendering = server.output().find("Got new #1 on 'orbit'");
    // About 400 frames at 1920x1080 on llvmpipe: a deadline for a loaded machine, not a target.
    ASSERT_TRUE(server.wait_for("done.", rendering, std::chrono::seconds(150))) << server.output();
    EXPECT_EQ(server.output().find("Got error:"), std::string::npos) << server.output();

    const std::string hash = replay.get_hash().hash;
    const std::string stored = server.data_home() + "/qvane/server/replays/" + hash.substr(0, 2) + "/" + hash;
    EXPECT_TRUE(std::filesystem::is_regular_file(stored + ".mp4"));
    EXPECT_FALSE(std::filesystem::exists(stored + ".part.mp4"));

    const auto info = probe_video(stored + ".mp4", "codec_type,width,height,r_frame_rate,nb_read_frames", true);
    const nlohmann::json* video = stream_of(info, "video");
    ASSERT_TRUE(video) << info.dump();
    EXPECT_EQ(video->value("width", 0), 1920);
    EXPECT_EQ(video->value("height", 0), 1080);
    EXPECT_EQ(video->value("r_frame_rate", ""), "60/1");
    // The replay's 912 ticks at 4 a frame: the death shows in frame 228, then 179 more, in order
    // and none dropped.
    EXPECT_EQ(video->value("nb_read_frames", ""), "407") << info.dump();
}

}  // namespace
}  // namespace qv::test
