// The ranking server as a 2.1 client meets it: the built program on 127.0.0.1 and the test
// client of wire_client.hpp.
#include <gtest/gtest.h>

#include <memory>

#include "platform/sqlite.hpp"
#include "server/wire_client.hpp"
#include "server/server_process.hpp"

namespace qv::test {
namespace {

using namespace wire;

// Reads a four-byte length at pos, then that many bytes, and moves pos past both, so "bob"
// advances it by 7. The position moves by the stated length even if the payload ends sooner, which
// the checks of pos against the size can reveal.
std::string read_str(const std::string& p, std::size_t& pos) {
    auto n = static_cast<std::size_t>(read_be(p, pos, 4));
    std::string s = p.substr(pos + 4, n);
    pos += 4 + n;
    return s;
}

// Register and login packets share this payload: id, name, password hash.
std::string account(std::uint64_t id, const std::string& name, const std::string& hash) {
    return u64(id) + str(name) + str(hash);
}

// One server process and one database serve the whole suite, so accounts, bans, scores and log
// output carry over from test to test. Each test therefore uses its own range of steam ids and its
// own names; reusing one would make a registration fail.
class Protocol : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    ServerProcess& server() { return *server_; }

    std::unique_ptr<Client> connect() { return std::make_unique<Client>(server_->port()); }
    // Sealed packets need the key exchange first; tests of unkeyed behaviour use connect()
    // instead.
    std::unique_ptr<Client> keyed() {
        auto c = connect();
        c->key_exchange();
        return c;
    }
    // An answer of the expected type; its payload.
    std::string expect(Client& c, std::uint8_t type) {
        auto a = c.read_sealed();
        EXPECT_TRUE(a) << server_->output();
        // A missing answer is recorded as a failure and gives an empty payload, because the ASSERT
        // macros cannot be used in a function that returns a value. Callers that index into the
        // result have to allow for that.
        if (!a) return {};
        EXPECT_EQ(a->type, type) << a->payload;
        return a->payload;
    }
    std::string failure_text(Client& c, std::uint8_t type) {
        std::string p = expect(c, type);
        std::size_t pos = 0;
        // A payload under four bytes cannot hold a text length, so a placeholder is returned that
        // fails the caller's comparison readably.
        return p.size() >= 4 ? read_str(p, pos) : std::string("(no text)");
    }
    // Registers and logs in; the login token.
    std::string log_in(Client& c, std::uint64_t id, const std::string& name, const std::string& hash = "pw") {
        c.send_sealed(up_register, account(id, name, hash));
        expect(c, down_registration_success);
        c.send_sealed(up_login, account(id, name, hash));
        std::string p = expect(c, down_login_success);
        // The token is the first 8 bytes of the login answer; the user name follows it.
        // Registration has to succeed first, so the id and name must be new to the database.
        return p.substr(0, 8);
    }
    void exec(const std::string& sql) {
        platform::sqlite::Database db(server_->database_path());
        // The running server uses the same database file, so a lock it holds is waited for, up to
        // 5 seconds, where the statement would otherwise fail at once.
        db.exec("PRAGMA busy_timeout = 5000");
        db.exec(sql.c_str());
    }

    static ServerProcess* server_;
};
ServerProcess* Protocol::server_ = nullptr;

TEST_F(Protocol, TheKeyExchangeAnswersBareAndEveryAnswerOpensUnderTheClientKeys) {
    auto c = connect();
    std::string hello = frame(up_public_key, c->public_key());
    // The length 0x27 is 39: 7 header bytes and a 32-byte key. After it come "qv", protocol 0,
    // version 2.1.7 and the packet type, 4 for the client's key and 3 for the server's.
    EXPECT_EQ(hex(hello.substr(0, 11)), "00000027717600020107" "04");
    c->send(hello);
    // 4 length bytes and the 39 they announce.
    auto answer = c->read_exact(43);
    ASSERT_TRUE(answer) << server().output();
    EXPECT_EQ(hex(answer->substr(0, 11)), "00000027717600020107" "03");
    EXPECT_TRUE(server().wait_for("client pub key: "));

    auto k = keyed();
    // 32 characters is the longest name accepted; the next test sees 33 refused.
    k->send_sealed(up_register, account(1001, std::string(32, 'n'), "pw"));
    auto ok = k->read_sealed();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, down_registration_success);
    EXPECT_EQ(ok->frame_length, 64u);
    EXPECT_EQ(ok->plain_length, 1u);
    // Sealing adds 16 bytes to the plain text.
    EXPECT_EQ(ok->cipher_length, 17u);
}

TEST_F(Protocol, AccountsAnswerWithTheirTexts) {
    auto c = keyed();
    c->send_sealed(up_register, account(2001, std::string(33, 'x'), "pw"));
    EXPECT_EQ(failure_text(*c, down_registration_failure), "Name too long, max is 32 characters");
    c->send_sealed(up_register, account(2002, "banned user", "pw"));
    EXPECT_EQ(failure_text(*c, down_registration_failure), "Cannot have username conflicting with internal name.");
    c->send_sealed(up_register, account(2003, "alice", "pw-a"));
    expect(*c, down_registration_success);
    // First a known id under a new name, then a known name under a new id: each collision has its
    // own text.
    c->send_sealed(up_register, account(2003, "other", "pw"));
    EXPECT_EQ(failure_text(*c, down_registration_failure), "User with steam id '2003' already registered");
    c->send_sealed(up_register, account(2004, "alice", "pw"));
    EXPECT_EQ(failure_text(*c, down_registration_failure), "User with name 'alice' already registered");
    c->send_sealed(up_register, account(2005, "bob", "pw-b"));
    expect(*c, down_registration_success);

    // Both the id and the name exist but belong to different accounts, which is reported
    // differently from an unknown id or an unknown name.
    c->send_sealed(up_login, account(2003, "bob", "pw-a"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "No user matching '2003' and 'bob' registered");
    c->send_sealed(up_login, account(2003, "alice", "wrong"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "Invalid password for user matching '2003' and 'alice'");
    c->send_sealed(up_login, account(2099, "alice", "pw"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "User with steam id '2099' not registered");
    c->send_sealed(up_login, account(2003, "nobody", "pw"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "User with name 'nobody' not registered");

    exec("INSERT INTO banned_users (steam_id) VALUES ('2005')");
    // This name is too long and belongs to nobody, yet the answer is the ban, so the ban is
    // checked before the name is looked up.
    c->send_sealed(up_login, account(2005, std::string(33, 'b'), "pw-b"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "You are banned from this server");

    c->send_sealed(up_login, account(2003, "alice", "pw-a"));
    std::string p = expect(*c, down_login_success);
    // 8 token bytes, a 4-byte length and the 5 letters of "alice".
    ASSERT_EQ(p.size(), 8u + 4 + 5);
    std::size_t pos = 8;
    EXPECT_EQ(read_str(p, pos), "alice");

    // The connection is logged in as 2003, so logging out another id fails and leaves its own
    // login in place, as the successful logout below shows.
    c->send_sealed(up_logout, u64(2005));
    expect(*c, down_logout_failure);
    c->send_sealed(up_delete_account, u64(2003) + str("wrong"));
    EXPECT_EQ(failure_text(*c, down_delete_failure), "Invalid password for user matching '2003'");
    c->send_sealed(up_delete_account, u64(2098) + str("pw"));
    EXPECT_EQ(failure_text(*c, down_delete_failure), "No user with steam id '2098' registered");
    c->send_sealed(up_logout, u64(2003));
    expect(*c, down_logout_success);

    platform::sqlite::Database db(server().database_path());
    auto st = db.prepare("SELECT password_hash FROM users ORDER BY rowid");
    int rows = 0;
    while (st.step()) {
        ++rows;
        // Calling rfind with position 0 tests for a prefix. The loop reads the whole shared table,
        // so a test that leaves an unhashed row behind would fail here.
        EXPECT_EQ(st.text(0).rfind("$argon2id$", 0), 0u) << st.text(0);
    }
    // At least alice and bob; other tests may have added rows.
    EXPECT_GE(rows, 2);
}

TEST_F(Protocol, ALegacyPasswordRowLogsInOnceComparedAndIsHashedFromThen) {
    exec("INSERT INTO users (password_hash, steam_id, username) VALUES ('b2xkLXB3', '3001', 'veteran')");  // "old-pw"
    auto c = keyed();
    // The wrong password begins with the right one, so a comparison that stopped at the shorter
    // length would let it in.
    c->send_sealed(up_login, account(3001, "veteran", "old-pw-not"));
    EXPECT_EQ(failure_text(*c, down_login_failure), "Invalid password for user matching '3001' and 'veteran'");
    c->send_sealed(up_login, account(3001, "veteran", "old-pw"));
    expect(*c, down_login_success);
    {
        // The inner block closes this database connection before the next login.
        platform::sqlite::Database db(server().database_path());
        auto st = db.prepare("SELECT password_hash FROM users WHERE steam_id = '3001'");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0).rfind("$argon2id$", 0), 0u);
    }
    auto again = keyed();
    // This login is checked against the rewritten row, which shows that the new hash accepts the
    // same password.
    again->send_sealed(up_login, account(3001, "veteran", "old-pw"));
    expect(*again, down_login_success);
}

TEST_F(Protocol, StatusAndLeaderboardsFollowTheTokenAndTheValidators) {
    auto c = keyed();
    std::string token = log_in(*c, 4001, "carol");
    // The right eight bytes with one more behind them must not pass as the token.
    c->send_sealed(up_ready, token + "x");
    c->send_sealed(up_status, token + "x");  // not the token: no answer
    c->send_sealed(up_ready, token);
    c->send_sealed(up_status, token);
    // Had the status request with the bad token been answered too, the extra answer would surface
    // at the next expect, which wants a leaderboard.
    auto status = c->read_sealed();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->type, down_status);
    const std::string& s = status->payload;
    // One zero byte, then the version 2, 1, 7 as four-byte numbers: 13 bytes in all. An eight-byte
    // count follows, so the validator strings start at 21.
    EXPECT_EQ(hex(s.substr(0, 13)), "00" "00000002" "00000001" "00000007");
    std::uint64_t n = read_be(s, 13, 8);
    std::vector<std::string> validators;
    std::size_t pos = 21;
    for (std::uint64_t i = 0; i < n; ++i) validators.push_back(read_str(s, pos));
    // The strings must use up the payload exactly, with nothing left behind the last one.
    EXPECT_EQ(pos, s.size());
    ASSERT_FALSE(validators.empty());
    EXPECT_TRUE(server().wait_for("client sent ready with invalid login token"));
    for (const auto& v : validators) EXPECT_NE(v.find("_m_"), std::string::npos) << v;
    // The levels of one pack come together, each level's multipliers in ascending order.
    auto drill = std::find_if(validators.begin(), validators.end(), [](const std::string& v) { return v.find("_drill_m_") != std::string::npos; });
    ASSERT_NE(drill, validators.end());
    // The 3 is the length of "_m_", so the prefix keeps everything up to the multiplier.
    std::string prefix = drill->substr(0, drill->find("_m_") + 3);
    ASSERT_LE(drill + 3, validators.end());
    EXPECT_EQ(*drill, prefix + "0.5");
    EXPECT_EQ(*(drill + 1), prefix + "1");
    EXPECT_EQ(*(drill + 2), prefix + "1.5");

    c->send_sealed(up_leaderboard, token + str(prefix + "1"));
    std::string board = expect(*c, down_leaderboard);
    // An empty board is the validator, a count of zero and a zero byte saying that no own row
    // follows. The scores test below fills a drill board in the same database, so it should stay
    // after this one.
    std::string empty = str(prefix + "1") + u64(0) + u8(0);
    EXPECT_EQ(hex(board), hex(empty));

    c->send_sealed(up_leaderboard, token + str("nope_m_1"));
    c->send_sealed(up_status, token);
    expect(*c, down_status);  // nothing came for the unknown validator
    EXPECT_TRUE(server().wait_for("Requested leaderboards for unsupported level validator."));
}

TEST_F(Protocol, ScoresOnTheBoardComeAsRecordsWithTheOwnRowLast) {
    std::string options = "ga9kaWZmaWN1bHR5X211bHQB";
    auto c = keyed();
    std::string token = log_in(*c, 5001, "dave");
    c->send_sealed(up_ready, token);
    c->send_sealed(up_status, token);
    std::string s = expect(*c, down_status);
    // Skips the 13 version bytes and the eight-byte count.
    std::size_t pos = 21;
    std::string validator;
    while (pos < s.size()) {
        std::string v = read_str(s, pos);
        // "_drill_m_1" is 10 characters long and has to end the string; otherwise "_drill_m_1.5"
        // would match as well.
        if (v.find("_drill_m_1") != std::string::npos && v.size() == v.find("_drill_m_1") + 10) validator = v;
    }
    ASSERT_FALSE(validator.empty());
    std::string pack = validator.substr(0, validator.find("_drill_m_1"));
    // Scores run from 100 down to 91, with creation times rising by one. Only the first row
    // belongs to the logged-in user; ids 9001 to 9009 have no account, which is why their names
    // come back as "deleted user".
    for (int i = 0; i < 10; ++i) {
        exec("INSERT INTO scores (created, level, level_options, pack, score, steam_id, time) VALUES (" +
             std::to_string(1700000000 + i) + ", 'drill', '" + options + "', '" + pack + "', " + std::to_string(100 - i) +
             ", '" + (i == 0 ? std::string("5001") : std::to_string(9000 + i)) + "', 1)");
    }
    c->send_sealed(up_leaderboard, token + str(validator));
    std::string b = expect(*c, down_leaderboard);
    pos = 0;
    EXPECT_EQ(read_str(b, pos), validator);
    // Six of the ten stored rows are sent, best first.
    EXPECT_EQ(read_be(b, pos, 8), 6u);
    pos += 8;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read_be(b, pos, 4), static_cast<std::uint64_t>(i + 1));
        pos += 4;
        EXPECT_EQ(read_str(b, pos), i == 0 ? "dave" : "deleted user");
        EXPECT_EQ(read_be(b, pos, 8), static_cast<std::uint64_t>(1700000000 + i));
        pos += 8;
        double score;
        std::uint64_t bits = 0;
        // The score is a double with its lowest byte first, unlike the integers that read_be
        // handles. The loop starts at the highest byte, pos + 7, and builds the bit pattern that
        // memcpy then turns into a double.
        for (int k = 7; k >= 0; --k) bits = (bits << 8) | static_cast<unsigned char>(b[pos + k]);
        std::memcpy(&score, &bits, 8);
        EXPECT_EQ(score, 100 - i);
        pos += 8;
    }
    // This byte is 1 when an own row follows; the empty board above has 0 here.
    EXPECT_EQ(static_cast<unsigned char>(b[pos]), 1);
    EXPECT_EQ(read_be(b, pos + 1, 4), 0u);  // first place is sent as position 0
    // Skips the flag byte and the four-byte position.
    std::size_t name_at = pos + 5;
    EXPECT_EQ(read_str(b, name_at), "dave");
}

TEST_F(Protocol, AReplayIsQueuedOncePerStartedGame) {
    auto c = keyed();
    std::string token = log_in(*c, 6001, "erin");
    // Starting a game before ready is refused, so the start has to be sent again after ready.
    c->send_sealed(up_started_game, token + str("x_m_1"));
    EXPECT_TRUE(server().wait_for("client sent started_game packet before ready"));
    c->send_sealed(up_ready, token);
    c->send_sealed(up_started_game, token + str("x_m_1"));
    // Payload is the token, an eight-byte length and the data. "abc" is enough here, as the test
    // looks only at the queueing.
    c->send_sealed(up_compressed_replay, token + u64(3) + "abc");
    EXPECT_TRUE(server().wait_for("Pushed verify command, "));
    std::size_t at = server().mark();
    // The first replay used up the started game, so the same upload is refused until another
    // start.
    c->send_sealed(up_compressed_replay, token + u64(3) + "abc");
    EXPECT_TRUE(server().wait_for("sent compressed replay without client being ready or having started a game", at));
    c->send_sealed(up_compressed_replay, std::string(8, '\0') + u64(3) + "abc");
    EXPECT_TRUE(server().wait_for("sent compressed replay with invalid login token", at));
    std::string out = server().output();
    // The second search begins just past the first match, so finding nothing means one push in the
    // entire output. The output is shared by the suite, so another test that queues a replay
    // earlier would break this.
    EXPECT_EQ(out.find("Pushed verify command, ", out.find("Pushed verify command, ") + 1), std::string::npos);
}

// The bytes are sent as they stand, length prefix included; name only labels the trace.
struct BadFrame {
    const char* name;
    std::string bytes;
    const char* reason;
};

TEST_F(Protocol, FramesThatFailTheCheckCloseTheirConnectionWithTheReason) {
    std::vector<BadFrame> cases;
    // Lengths 0 to 6 all fall short of the 7-byte header. The filler is not a valid preamble
    // either, but the size is checked first.
    for (std::uint32_t n = 0; n <= 6; ++n) cases.push_back({"short", u32(n) + std::string(n, 'q'), "packet shorter than header"});
    cases.push_back({"preamble", frame(up_heartbeat, "", 0, 2, 1, 7, "qx"), "wrong preamble bytes"});
    cases.push_back({"protocol 2", frame(up_heartbeat, "", 2), "wrong protocol version"});
    cases.push_back({"major 4", frame(up_heartbeat, "", 0, 4), "wrong game major version"});
    cases.push_back({"type 0", frame(0, ""), "invalid packet type: 0"});
    cases.push_back({"type 17", frame(17, ""), "invalid packet type: 17"});
    // Only two bytes follow the length, so the server has to refuse on the prefix alone and cannot
    // wait for the rest.
    cases.push_back({"4 GiB", u32(0xffffffffu) + "qv", "frame length 4294967295 exceeds the limit of 8388608 bytes"});
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Marking the log before connecting keeps the reason from an earlier case from satisfying
        // this one; the seven short frames all share one text.
        std::size_t at = server().mark();
        auto c = connect();
        c->send(bad.bytes);
        EXPECT_TRUE(c->closed_by_server());
        EXPECT_TRUE(server().wait_for(std::string("Reason: ") + bad.reason, at));
    }
}

TEST_F(Protocol, OtherProtocolFramesAreDroppedAndNewerGameVersionsDispatched) {
    auto c = connect();
    // Dispatched, a 5-byte key would end the connection; protocol 1 drops it.
    c->send(frame(up_public_key, "short", 1, 2));
    c->send(frame(up_public_key, c->public_key(), 0, 3, 9, 9));
    auto f = c->read_frame();
    ASSERT_TRUE(f) << server().output();
    EXPECT_EQ(f->type, down_public_key);
    // The answer carries the server's own version 2.1.7, not the client's 3.9.9.
    EXPECT_EQ(hex(f->header), "71760002010703");
}

TEST_F(Protocol, MisbehavingPeersEndOnlyTheirOwnConnection) {
    // This connection stays open while the others misbehave and must still get an answer at the
    // end.
    auto good = keyed();
    std::string token = log_in(*good, 7001, "good");
    good->send_sealed(up_ready, token);

    auto huge = connect();
    huge->send(u32(0xffffffffu));
    auto nested = keyed();
    // An envelope sealed inside another envelope ends the connection.
    nested->send(frame(up_encrypted, nested->seal(up_encrypted, nested->seal(up_heartbeat, ""))));
    auto garbage = connect();
    // The first four bytes, "GET ", read as a length of 1195725856, far above the 8388608 limit.
    garbage->send(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto bare = keyed();
    bare->send(frame(up_login, account(7001, "good", "pw")));
    auto short_payload = keyed();
    // Only an id: the name and hash that a login needs are absent.
    short_payload->send_sealed(up_login, u64(1));
    auto unkeyed_envelope = connect();
    // An envelope sent before any key exchange; the test looks for its log line and does not claim
    // that the connection closes.
    unkeyed_envelope->send(frame(up_encrypted, std::string(60, 'e')));
    auto bad_key = connect();
    bad_key->send(frame(up_public_key, "short"));

    EXPECT_TRUE(huge->closed_by_server());
    EXPECT_TRUE(nested->closed_by_server());
    EXPECT_TRUE(garbage->closed_by_server());
    EXPECT_TRUE(short_payload->closed_by_server());
    EXPECT_TRUE(bad_key->closed_by_server());
    EXPECT_TRUE(server().wait_for("Dropped a 'login' packet sent outside an envelope"));
    EXPECT_TRUE(server().wait_for("Got encoded packet before getting client's RT keys!"));
    // The bare login was dropped without an answer; its connection still serves sealed packets.
    bare->send_sealed(up_heartbeat, "");
    // The same account as on the good connection, so two connections are logged in to it at once.
    bare->send_sealed(up_login, account(7001, "good", "pw"));
    auto a = bare->read_sealed();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, down_login_success);

    good->send_sealed(up_status, token);
    EXPECT_FALSE(expect(*good, down_status).empty());
    EXPECT_TRUE(server().wait_for("Error in coroutine:"));
}

TEST(ProtocolIdle, APeerThatSendsNothingIsClosedAfterTheIdleTime) {
    // The setting is in minutes: 0.01 gives the 0.6 seconds named in the reason. It is passed when
    // the process starts, so this test runs its own server and not the suite's.
    ServerProcess server({"QVANE_SERVER_IDLE_TIMEOUT=0.01"});
    Client idle(server.port());
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(server.wait_for("Reason: no data for 0.6 seconds"));
}

}  // namespace
}  // namespace qv::test
