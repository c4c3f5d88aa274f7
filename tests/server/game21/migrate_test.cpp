// The migration of a legacy 2.1 ranking database: the built program run with --migrate on a
// legacy file made here, then the ranking database it filled read back.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "platform/sqlite.hpp"
#include "server/game21/migrate.hpp"
#include "server/server_process.hpp"
#include "server/wire_client.hpp"
#include "support/test_support.hpp"

// Builds a small legacy SQLite file, runs the program with --migrate as a child process, and
// compares the rows of the ranking database it leaves. Two tests at the top call the migration's
// helpers directly, for the stored form of level options and for the map from legacy validator
// strings to leaderboards. The fixture gives each test its own temporary home, so packs, legacy
// file and results are not shared. The legacy tables have to exist before the run, and the reading
// helpers open the ranking database after the child has ended. One test goes on to start a server
// on the migrated data and log in.
extern char** environ;

namespace qv::test {
namespace {

namespace migrate = server::game21::migrate;
namespace sqlite = platform::sqlite;
namespace stdfs = std::filesystem;

// The pack id as it begins a legacy validator; the tests append the level and multiplier, as in
// "_drill_m_1.5".
const std::string core = "qvexamples_Quorvane_examples_Core_Patterns_1";
// The length is spelled out because the fourth byte is zero and would otherwise end the string
// after three bytes. With 0xff in it as well, the hash only survives if it is handled as bytes and
// not as text.
const std::string legacy_hash = std::string("\x01\x02\xff\x00legacy-client-hash", 22);

TEST(MigrateOptions, TheStoredOptionsAreTheMessagePackMapOfTheFloatMultiplier) {
    EXPECT_EQ(platform::data::base64_encode(migrate::level_options(1.5)), "ga9kaWZmaWN1bHR5X211bHTLP/gAAAAAAAA=");
    // 1.1 is kept as the float nearest to it, widened.
    std::string bytes = migrate::level_options(1.1);
    // The last nine bytes are the MessagePack marker for a 64-bit float and its big-endian value.
    // The double 1.1 itself would end in 3ff199999999999a, so keeping full precision would produce
    // different option bytes.
    EXPECT_EQ(platform::data::hex_encode(bytes.substr(bytes.size() - 9)), "cb3ff19999a0000000");
}

TEST(MigrateOptions, TheMapHoldsEveryMultiplierOfEveryLevelOf21PacksOnly) {
    // Builds a pack record in memory, with each level's multipliers as a list under
    // "difficulty_mult", so the map can be tested without loading packs from disk.
    auto pack = [](std::string id, int version, std::vector<std::pair<std::string, std::vector<double>>> levels) {
        auto p = std::make_shared<game_handler::data::PackRecord>();
        p->id = std::move(id);
        p->game_version = version;
        for (auto& [level, mults] : levels) {
            game_handler::data::LevelRecord r;
            r.id = level;
            platform::Value list = platform::Value::table();
            for (double m : mults) list.as_table().push_back(platform::Value(m));
            r.options = platform::Value::table();
            r.options.set(platform::Value("difficulty_mult"), list);
            p->levels.push_back(std::move(r));
        }
        return p;
    };
    // The version 20 pack must leave no key behind, and the pack id "b_c" contains the same
    // underscore that separates the parts of a key.
    auto map = migrate::validator_map({pack("a", 21, {{"l1", {0.5, 1}}, {"l2", {1, 2.25}}}), pack("old", 20, {{"x", {1}}}),
                                       pack("b_c", 21, {{"d", {1}}})});
    std::vector<std::string> keys;
    for (const auto& [k, t] : map) keys.push_back(k);
    // A key is pack, level, "_m_" and multiplier: level l2 of pack a with 2.25 gives
    // "a_l2_m_2.25". Whole multipliers are written without a fraction, so 1 ends in "_m_1".
    EXPECT_EQ(keys, (std::vector<std::string>{"a_l1_m_0.5", "a_l1_m_1", "a_l2_m_1", "a_l2_m_2.25", "b_c_d_m_1"}));
    EXPECT_EQ(map.at("a_l2_m_2.25").level, "l2");
    EXPECT_EQ(map.at("a_l2_m_2.25").difficulty_mult, 2.25);
    // The text "b_c_d_m_1" alone does not tell where the pack id ends, so the entry carries the
    // pack separately.
    EXPECT_EQ(map.at("b_c_d_m_1").pack, "b_c");
}

struct Outcome {
    // Stays -1 until the child has been waited for.
    int code = -1;
    std::string output;
};

// The program with these arguments in the save directory under `home`; waits for it to end.
Outcome run_qvane(const std::string& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {qvane_exe()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    Spawned child = spawn_with_output(std::move(argv_s), {"XDG_DATA_HOME=" + home, "QVANE_SERVER_PASSWORD_COST=min"});
    const pid_t pid = child.pid;
    Outcome r;
    char buf[4096];
    // The output is drained before waitpid, because a child that fills the pipe would block and
    // never exit. An interrupted read is tried again; end of file or another error ends the loop.
    for (;;) {
        ssize_t n = read(child.out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    close(child.out_fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // A normal exit reports its own status and a death by signal reports 128 plus the signal
    // number, so signal 11 becomes 139 and cannot pass for success.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// One row of the legacy scores table. The validator names pack, level and multiplier in one
// string, and that string is matched against the installed levels.
struct LegacyScore {
    std::string steam_id;  // bound as an integer
    std::string validator;
    double value;
    double timestamp;
};

// A save directory holding the core example pack in "packs21", and a legacy database beside it.
class Migration : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = make_temp_dir();
        // Without the variable the examples are looked up from the current directory.
        std::string source = std::getenv("QVANE_SOURCE_DIR") ? std::getenv("QVANE_SOURCE_DIR") : ".";
        stdfs::create_directories(save() + "/packs21");
        stdfs::copy(source + "/examples/packs21/qv_core21", save() + "/packs21/qv_core21", stdfs::copy_options::recursive);
        legacy_ = home_ + "/legacy.db";
    }
    std::string save() const { return home_ + "/qvane"; }

    // Users are given as id, name and hash, and both lists are inserted in the order given, which
    // the tests on duplicates rely on. Call it once per test, since CREATE TABLE fails when the
    // table is already there.
    void make_legacy(const std::vector<std::tuple<std::string, std::string, std::string>>& users,
                     const std::vector<LegacyScore>& scores) {
        sqlite::Database db(legacy_);
        db.exec("CREATE TABLE users (steamId INTEGER, name TEXT, passwordHash BLOB);"
                "CREATE TABLE scores (userSteamId INTEGER, levelValidator TEXT, value REAL, timestamp REAL);");
        for (const auto& [id, name, hash] : users) {
            // Binding the hash as a blob keeps its zero byte and its 0xff as they are.
            db.prepare("INSERT INTO users VALUES (?, ?, ?)").bind(1, std::int64_t(std::stoll(id))).bind(2, name).bind_blob(3, hash).run();
        }
        for (const auto& s : scores) {
            db.prepare("INSERT INTO scores VALUES (?, ?, ?, ?)")
                .bind(1, std::int64_t(std::stoll(s.steam_id)))
                .bind(2, s.validator)
                .bind(3, s.value)
                .bind(4, s.timestamp)
                .run();
        }
    }
    // Extra arguments go after the legacy path, so a test can combine --migrate with other
    // switches.
    Outcome migrate_legacy(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--migrate", legacy_};
        args.insert(args.end(), more.begin(), more.end());
        return run_qvane(home_, args);
    }

    sqlite::Database ranking() { return sqlite::Database(save() + "/server/server.db", sqlite::Mode::read_write); }
    // Returns names by steam id and checks on the way that each stored hash starts with the
    // argon2id prefix, so a legacy hash copied over unhashed would fail here.
    std::map<std::string, std::string> users() {
        auto db = ranking();
        std::map<std::string, std::string> out;
        auto st = db.prepare("SELECT steam_id, username, password_hash FROM users ORDER BY rowid");
        while (st.step()) {
            out[st.text(0)] = st.text(1);
            EXPECT_EQ(st.text(2).rfind("$argon2id$", 0), 0u) << st.text(2);
        }
        return out;
    }
    // A leaderboard row as the tests compare it; "replay" only says whether a replay hash is
    // present.
    struct Row {
        std::string steam_id, level, options;
        double score, time, created;
        bool replay;
    };
    // Rows come in rowid order, so the tests can address them by index. The pack is the last
    // column and is checked here instead of being returned.
    std::vector<Row> scores() {
        auto db = ranking();
        std::vector<Row> out;
        auto st = db.prepare("SELECT steam_id, level, level_options, score, time, created, replay_hash IS NOT NULL, pack "
                             "FROM scores ORDER BY rowid");
        while (st.step()) {
            EXPECT_EQ(st.text(7), core);
            out.push_back({st.text(0), st.text(1), st.text(2), st.number(3), st.number(4), st.number(5), st.integer(6) != 0});
        }
        return out;
    }
    // Takes the first column of the first row, so the query has to yield one, as count(*) does
    // even on an empty table.
    std::int64_t count(const char* sql) {
        auto db = ranking();
        auto st = db.prepare(sql);
        st.step();
        return st.integer(0);
    }

    std::string home_, legacy_;
};

// The same text form that the level_options column holds, for comparing rows by multiplier.
std::string b64_options(double m) { return platform::data::base64_encode(migrate::level_options(m)); }

// Ten legacy rows become four. Three name no installed level and multiplier and are reported as
// missing. The other seven fall on one entry for alice at 1.5, one for bob at 1 out of three rows,
// one for bob at 0.5 out of two, and one for the unknown id 999.
TEST_F(Migration, UsersAndScoresAreCopiedOntoTheLeaderboardsOfInstalledLevels) {
    make_legacy({{"76561198000000001", "alice", legacy_hash}, {"2", "bob", "bob-hash"}},
                {
                    {"76561198000000001", core + "_drill_m_1.5", 12.5, 1600000000},
                    {"2", "uninstalled_pack_level_m_1", 3, 1600000001},
                    {"2", core + "_drill_m_1", 10, 1600000002},
                    {"2", core + "_drill_m_1", 20, 1600000003},
                    {"2", core + "_drill_m_1", 15, 1600000004},
                    {"2", core + "_drill_m_0.5", 5, 1600000005},
                    {"2", core + "_drill_m_0.5", 5, 1600000006.75},
                    {"999", core + "_drill_m_1", 1, 1600000007},
                    {"2", core + "_drill_m_3", 1, 1600000008},
                    {"2", "forged\n[date] [main]\tline", 1, 1600000009},
                });
    // The digest and modification time are taken before the run and compared afterwards, to show
    // that the migration did not write to its source.
    std::string before = platform::data::sha256_hex(*platform::fs::read_native(legacy_));
    struct stat st_before {};
    ASSERT_EQ(stat(legacy_.c_str(), &st_before), 0);

    Outcome r = migrate_legacy();
    ASSERT_EQ(r.code, 0) << r.output;
    // The printed columns are pack, level, multiplier, value, steam id and timestamp, separated by
    // tabs.
    EXPECT_NE(r.output.find(core + "\tdrill\t1.5\t12.5\t76561198000000001\t1600000000\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(core + "\tdrill\t0.5\t5\t2\t1600000006.75\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Missing 'uninstalled_pack_level_m_1' for migration\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Missing '" + core + "_drill_m_3' for migration\n"), std::string::npos) << r.output;
    // The newline and the tab come out as \x0a and \x09, so a validator cannot start a line of its
    // own in the output.
    EXPECT_NE(r.output.find("Missing 'forged\\x0a[date] [main]\\x09line' for migration\n"), std::string::npos) << r.output;

    EXPECT_EQ(users(), (std::map<std::string, std::string>{{"76561198000000001", "alice"}, {"2", "bob"}}));
    auto rows = scores();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].steam_id, "76561198000000001");
    EXPECT_EQ(rows[0].level, "drill");
    EXPECT_EQ(rows[0].options, "ga9kaWZmaWN1bHR5X211bHTLP/gAAAAAAAA=");
    EXPECT_EQ(rows[0].score, 12.5);
    // The single legacy value fills both the score and the time column.
    EXPECT_EQ(rows[0].time, 12.5);
    EXPECT_EQ(rows[0].created, 1600000000);
    EXPECT_FALSE(rows[0].replay);
    // The better of three, and of two equal ones the later, with its fractional time as given.
    EXPECT_EQ(rows[1].options, b64_options(1));
    EXPECT_EQ(rows[1].score, 20);
    EXPECT_EQ(rows[1].created, 1600000003);
    EXPECT_EQ(rows[2].options, b64_options(0.5));
    EXPECT_EQ(rows[2].score, 5);
    EXPECT_EQ(rows[2].created, 1600000006.75);
    // A score without a legacy user is kept (its board shows a deleted user).
    EXPECT_EQ(rows[3].steam_id, "999");
    EXPECT_EQ(count("SELECT count(*) FROM users WHERE steam_id = '999'"), 0);
    std::int64_t firsts = count("SELECT count(*) FROM rank_1_scores");
    // Three boards are filled, for the multipliers 1.5, 1 and 0.5, and each has at least one first
    // place.
    EXPECT_GE(firsts, 3);

    // The legacy file is only read.
    EXPECT_EQ(platform::data::sha256_hex(*platform::fs::read_native(legacy_)), before);
    struct stat st_after {};
    ASSERT_EQ(stat(legacy_.c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);

    // Again: the same users and scores; the first places are recorded once more.
    Outcome again = migrate_legacy();
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_EQ(users().size(), 2u);
    auto rows_again = scores();
    ASSERT_EQ(rows_again.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows_again[i].steam_id, rows[i].steam_id);
        EXPECT_EQ(rows_again[i].score, rows[i].score);
        EXPECT_EQ(rows_again[i].created, rows[i].created);
    }
    // This table grows on a second run although the scores stay the same, so only an increase is
    // expected and not a fixed number.
    EXPECT_GT(count("SELECT count(*) FROM rank_1_scores"), firsts);
}

TEST_F(Migration, AMigratedUserLogsInWithTheLegacyHashBytes) {
    make_legacy({{"76561198000000001", "alice", legacy_hash}}, {});
    ASSERT_EQ(migrate_legacy().code, 0);
    // The server works on the same home, and so on the database that the migration has just
    // filled.
    ServerProcess server({"XDG_DATA_HOME=" + home_});
    wire::Client c(server.port());
    c.key_exchange();
    // Returns the type of the reply, or 0 when none arrives.
    auto login = [&](const std::string& hash) {
        c.send_sealed(wire::up_login, wire::u64(76561198000000001ull) + wire::str("alice") + wire::str(hash));
        auto a = c.read_sealed();
        return a ? a->type : 0;
    };
    // The wrong hash goes first on the same connection, which shows that a failed login does not
    // prevent the correct one after it.
    EXPECT_EQ(login("not the hash"), wire::down_login_failure);
    EXPECT_EQ(login(legacy_hash), wire::down_login_success);
}

// Users are inserted in order: carol and dave go in, the second row for id 10 is skipped, and id
// 12 then asks for the taken name carol and stops the run. Erin is never reached. The score would
// fit an installed level, yet none is stored, because users are copied before scores.
TEST_F(Migration, ANameTakenByAnotherIdEndsTheMigrationAndKeepsWhatWasCopied) {
    make_legacy({{"10", "carol", "h1"}, {"11", "dave", "h2"}, {"10", "carol-again", "h3"}, {"12", "carol", "h4"}, {"13", "erin", "h5"}},
                {{"10", core + "_drill_m_1", 1, 1600000000}});
    Outcome r = migrate_legacy();
    EXPECT_NE(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("UNIQUE constraint failed: users.username"), std::string::npos) << r.output;
    // A steam id listed twice keeps its first row.
    EXPECT_EQ(users(), (std::map<std::string, std::string>{{"10", "carol"}, {"11", "dave"}}));
    EXPECT_EQ(count("SELECT count(*) FROM scores"), 0);
}

TEST_F(Migration, OnlyThePacksOfTheSaveDirectoryAreSeenAndNothingElseRuns) {
    // This pack is among the examples named on the command line but was not copied into the save
    // directory, so its score must be reported as missing.
    const std::string showcase = "qvexamples_Quorvane_examples_Showcase_2_orbit_m_1.5";
    make_legacy({}, {{"5", showcase, 1, 1600000000}, {"5", core + "_drill_m_1", 2, 1600000000}});
    std::string source = std::getenv("QVANE_SOURCE_DIR") ? std::getenv("QVANE_SOURCE_DIR") : ".";
    Outcome r = migrate_legacy({"--server", "--mount-pack-folder", "21", source + "/examples/packs21"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Missing '" + showcase + "' for migration"), std::string::npos) << r.output;
    // Neither the server nor the pack mount may start, although both switches were given along
    // with --migrate.
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("mounting"), std::string::npos) << r.output;
    EXPECT_EQ(count("SELECT count(*) FROM scores"), 1);
}

TEST_F(Migration, EmptyTablesMigrateNothing) {
    make_legacy({}, {});
    Outcome r = migrate_legacy();
    EXPECT_EQ(r.code, 0) << r.output;
    // Counts cannot be negative, so a sum of 0 means both tables are empty. The queries also need
    // the tables to exist, so the ranking database is set up even when there is nothing to copy.
    EXPECT_EQ(count("SELECT count(*) FROM users") + count("SELECT count(*) FROM scores"), 0);
}

// SQLite creates a missing file when opened in its default mode, so a mistyped path could pass for
// an empty database. The checks therefore cover the file and its parent folder as well as the exit
// code.
TEST_F(Migration, AMissingOrForeignFileIsAnErrorThatCreatesNothing) {
    std::string missing = home_ + "/no/such.db";
    Outcome r = run_qvane(home_, {"--migrate", missing});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.output.find(missing), std::string::npos) << r.output;
    EXPECT_FALSE(stdfs::exists(missing));
    EXPECT_FALSE(stdfs::exists(home_ + "/no"));

    Outcome relative = run_qvane(home_, {"--migrate", "legacy-missing.db"});
    EXPECT_NE(relative.code, 0);
    EXPECT_FALSE(stdfs::exists(save() + "/legacy-missing.db"));

    // A database without the legacy tables: the database's error.
    { sqlite::Database other(home_ + "/other.db"); other.exec("CREATE TABLE unrelated (x)"); }
    // The file is a valid database, so opening it succeeds and the first query on the users table
    // is what fails.
    Outcome foreign = run_qvane(home_, {"--migrate", home_ + "/other.db"});
    EXPECT_NE(foreign.code, 0);
    EXPECT_NE(foreign.output.find("no such table: users"), std::string::npos) << foreign.output;
}

TEST_F(Migration, APathIsRelativeToTheSaveDirectory) {
    make_legacy({{"7", "gina", "h"}}, {});
    // Moves the file into the save directory, where the bare name given below has to find it.
    stdfs::rename(legacy_, save() + "/legacy.db");
    Outcome r = run_qvane(home_, {"--migrate", "legacy.db"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(users(), (std::map<std::string, std::string>{{"7", "gina"}}));
}

}  // namespace
}  // namespace qv::test
