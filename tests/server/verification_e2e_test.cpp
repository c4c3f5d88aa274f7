// An attempt uploaded by a 2.1 client to the built server with the example packs: verified,
// saved and ranked; the same replay with its score raised fails and is kept as a failed replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "game_handler/replay.hpp"
#include "server/server_process.hpp"
#include "server/upload_support.hpp"
#include "server/wire_client.hpp"

namespace qv::test {
namespace {

using namespace wire;
using game_handler::replay::Replay;

using upload::corpus;
using upload::read_str;

class Upload : public ::testing::Test {
protected:
    ServerProcess server;

    std::string expect(Client& c, std::uint8_t type) {
        auto a = c.read_sealed();
        EXPECT_TRUE(a) << server.output();
        if (!a) return {};
        EXPECT_EQ(a->type, type) << a->payload;
        return a->payload;
    }
    // Logged in and ready; the token.
    std::string ready(Client& c, std::uint64_t id, const std::string& name) {
        std::string account = u64(id) + str(name) + str("pw");
        c.send_sealed(up_register, account);
        expect(c, down_registration_success);
        c.send_sealed(up_login, account);
        std::string token = expect(c, down_login_success).substr(0, 8);
        c.send_sealed(up_ready, token);
        return token;
    }
    std::string validator_of(Client& c, const std::string& token, const std::string& level) {
        c.send_sealed(up_status, token);
        std::string s = expect(c, down_status);
        std::size_t pos = 21;
        while (pos < s.size()) {
            std::string v = read_str(s, pos);
            std::string tail = "_" + level + "_m_1";
            if (v.size() > tail.size() && v.compare(v.size() - tail.size(), tail.size(), tail) == 0) return v;
        }
        return {};
    }
    // started_game, the attempt's length in real time, then the replay.
    void play(Client& c, const std::string& token, const std::string& validator, const std::string& replay, double seconds) {
        c.send_sealed(up_started_game, token + str(validator));
        ASSERT_TRUE(server.wait_for("client started game on"));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        c.send_sealed(up_compressed_replay, token + u64(replay.size()) + replay);
    }
    std::string folder(const std::string& rel) { return server.data_home() + "/qvane/server/" + rel; }
};

TEST_F(Upload, AVerifiedAttemptRanksFirstAndARaisedScoreFails) {
    const std::string bytes = corpus("orbit");
    ASSERT_FALSE(bytes.empty());
    Replay replay = Replay::new_from_data(bytes);
    const double seconds = static_cast<double>(replay.input_tick_length) / 240;

    Client c(server.port());
    c.key_exchange();
    std::string token = ready(c, 7001, "uploader");
    std::string validator = validator_of(c, token, "orbit");
    ASSERT_FALSE(validator.empty()) << server.output();
    play(c, token, validator, bytes, seconds);
    ASSERT_TRUE(server.wait_for("Saved new score", 0, std::chrono::seconds(25))) << server.output();

    c.send_sealed(up_leaderboard, token + str(validator));
    std::string b = expect(c, down_leaderboard);
    std::size_t pos = 0;
    EXPECT_EQ(read_str(b, pos), validator);
    EXPECT_EQ(read_be(b, pos, 8), 1u);
    pos += 8;
    EXPECT_EQ(read_be(b, pos, 4), 1u);
    pos += 4;
    EXPECT_EQ(read_str(b, pos), "uploader");
    pos += 16;  // timestamp, score
    ASSERT_LT(pos + 5, b.size());
    EXPECT_EQ(static_cast<unsigned char>(b[pos]), 1);
    EXPECT_EQ(read_be(b, pos + 1, 4), 0u);
    std::string hash = replay.get_hash().hash;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder("replays/" + hash.substr(0, 2) + "/" + hash)));

    Replay raised = Replay::new_from_data(bytes);
    raised.score += 0.2;
    std::size_t at = server.mark();
    play(c, token, validator, raised.get_compressed(), seconds);
    ASSERT_TRUE(server.wait_for("Saving failed replay with real time.", at, std::chrono::seconds(25))) << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::size_t failed = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder("failed_replays"))) {
        ++failed;
        EXPECT_NE(e.path().filename().string().find("_steam_7001_compare_score_"), std::string::npos) << e.path();
    }
    EXPECT_EQ(failed, 1u);
}

}  // namespace
}  // namespace qv::test
