// An attempt uploaded by a 2.1 client to the built server with the example packs: verified,
// saved and ranked; the same replay with its score raised fails and is kept as a failed replay; a
// scheduled exit sent on the admin console waits for an upload that is still being verified.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sqlite.hpp"
#include "replay.hpp"
#include "server/console_client.hpp"
#include "server/server_process.hpp"
#include "server/upload_support.hpp"
#include "server/wire_client.hpp"

namespace qv::test {
namespace {

using namespace wire;
using replay::Replay;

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

    std::string console(const std::string& line) {
        ConsoleClient c(server.console_port());
        c.send(line + "\n");
        return c.read_all().value_or("(the console did not close)");
    }
    // Two protocol round trips: the main thread has passed its exit check at least once since
    // the call began and is still serving.
    bool still_serving() {
        try {
            for (int i = 0; i < 2; ++i) {
                Client probe(server.port());
                probe.key_exchange();
            }
        } catch (const std::exception&) {
            return false;  // it stopped answering
        }
        return server.running();
    }
};

// Holds the write lock of the server's SQLite file from another connection: a save waits for it
// in SQLite's busy handler (the server gives up after 5 s, so the tests hold it briefly).
class WriteLock {
public:
    explicit WriteLock(const std::string& path) : db_(path, platform::sqlite::Mode::read_write) {
        db_.exec("PRAGMA busy_timeout = 5000");  // past a write of the server's that is still going on
        db_.exec("BEGIN IMMEDIATE");
    }
    ~WriteLock() { release(); }
    void release() {
        if (!db_.is_open()) return;
        db_.exec("ROLLBACK");
        db_.close();
    }
    std::int64_t scores() {
        auto st = db_.prepare("SELECT count(*) FROM scores");
        return st.step() ? static_cast<std::int64_t>(st.number(0)) : -1;
    }

private:
    platform::sqlite::Database db_;
};

template <class F>
bool poll_until(F done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An upload whose verification is held in its save while the test schedules an exit on the
// console (and, in the second case, unschedules it again) with nobody online any more.
TEST_F(Upload, AScheduledExitWaitsForTheUploadBeingVerified) {
    // A short attempt: each upload comes the attempt's length in real time after its start.
    const std::string bytes = corpus("orbit");
    ASSERT_FALSE(bytes.empty());
    Replay replay = Replay::new_from_data(bytes);
    const double seconds = static_cast<double>(replay.input_tick_length) / 240;
    const std::string hash = replay.get_hash().hash;
    ASSERT_NE(server.console_port(), 0) << server.output();

    struct Case {
        std::uint64_t steam_id;
        bool unschedule;
        std::string replay_name;  // the second player's copy of the same replay is numbered
    };
    // The unscheduled case first: the server must still be there for the scheduled one.
    std::int64_t saved = 0;
    for (const Case& k : {Case{8001, true, hash}, Case{8002, false, hash + "0"}}) {
        const std::string file = folder("replays/" + hash.substr(0, 2) + "/" + k.replay_name);
        SCOPED_TRACE(k.unschedule ? "unscheduled before the save" : "scheduled");
        auto c = std::make_unique<Client>(server.port());
        c->key_exchange();
        std::string token = ready(*c, k.steam_id, "queued" + std::to_string(k.steam_id));
        std::string validator = validator_of(*c, token, "orbit");
        ASSERT_FALSE(validator.empty()) << server.output();
        std::size_t at = server.mark();
        c->send_sealed(up_started_game, token + str(validator));
        ASSERT_TRUE(server.wait_for("client started game on", at));
        // The attempt's length in real time, as a player takes it: the server checks it.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

        auto lock = std::make_unique<WriteLock>(server.database_path());
        c->send_sealed(up_compressed_replay, token + u64(bytes.size()) + bytes);
        c.reset();
        // The replay file is written just before the save waits for the lock: the verification
        // passed and is still running.
        ASSERT_TRUE(poll_until([&] { return std::filesystem::is_regular_file(file); }, std::chrono::milliseconds(3000)))
            << server.output();
        ASSERT_TRUE(poll_until([&] { return console("list players").empty(); }, std::chrono::milliseconds(1000)));
        EXPECT_EQ(console("exit 2 --schedule"), "");
        EXPECT_TRUE(still_serving()) << server.output();
        if (k.unschedule) {
            EXPECT_EQ(console("exit --unschedule"), "");
        }
        EXPECT_EQ(lock->scores(), saved);
        lock.reset();
        ++saved;

        if (k.unschedule) {
            ASSERT_TRUE(server.wait_for("Saved new score", at)) << server.output();
            EXPECT_TRUE(still_serving()) << server.output();
        } else {
            EXPECT_EQ(server.wait_exit(), 2) << server.output();
        }
        platform::sqlite::Database db(server.database_path(), platform::sqlite::Mode::read_only);
        auto st = db.prepare("SELECT replay_hash FROM scores WHERE steam_id = ? AND level = 'orbit'");
        st.bind(1, std::to_string(k.steam_id));
        ASSERT_TRUE(st.step()) << server.output();
        EXPECT_EQ(st.text(0), k.replay_name);
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
}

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
