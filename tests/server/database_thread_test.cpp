/*
 * Checks how scores, accounts, bans and replay files are stored, mostly by calling a Database
 * object directly on a real server.db below the test save directory. The fixture removes the
 * server directory and empties the abort channel before each test; make then opens a fresh
 * database, and score builds entries for one pack and level that differ in player, value and
 * replay. Results are read back through the class's own queries, through a separate SQLite
 * connection and from the file system. The last test goes through the worker instead, which has to
 * be initialised before operations are executed and reports errors as exceptions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "async.hpp"
#include "msgpack.hpp"
#include "platform/channel.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "platform/sqlite.hpp"
#include "server/database.hpp"
#include "server/database_thread.hpp"
#include "support/test_support.hpp"

namespace qv::server::database_thread {
namespace {

namespace fs = platform::fs;

// Settings travel as the MessagePack bytes of a one-key table. Saving and querying in these tests
// both take them from here, so they agree byte for byte.
std::string settings(double m) {
    Value s = Value::table();
    s.set(Value("difficulty_mult"), Value(m));
    return msgpack::encode(s);
}

class RankingDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(test::save_dir() + "/server");
        platform::get_channel(abort_channel).clear();
    }
    void TearDown() override { std::filesystem::remove_all(test::save_dir() + "/server"); }

    std::unique_ptr<Database> make(Database::Options o = {}) {
        auto d = std::make_unique<Database>(std::move(o));
        d->open();
        return d;
    }

    static Database::Score score(const std::string& id, double value, std::optional<std::string> replay = std::nullopt) {
        Database::Score s;
        s.time = value;
        s.steam_id = id;
        s.pack = "pack";
        s.level = "level";
        s.level_settings = settings(1);
        s.score = value;
        if (replay) {
            // Replays lie in a folder named after the first two characters of their name: aaold
            // and aanew share server/replays/aa, while bbnew goes elsewhere. Tests choose the
            // names with this in mind.
            s.replay_name = replay;
            s.replay_bytes = "bytes of " + *replay;
        }
        return s;
    }

    static int count(const std::string& table) {
        // A second connection sees only what has been committed. The table name becomes part of
        // the SQL text because SQLite cannot bind names as parameters.
        platform::sqlite::Database db(test::save_dir() + "/server/server.db");
        auto st = db.prepare("SELECT count(*) FROM " + table);
        st.step();
        return static_cast<int>(st.integer(0));
    }
    static bool file(const std::string& path) { return fs::is_file(path); }
};

TEST_F(RankingDatabase, TheOptionsKeyOfMultiplierOneIsTheTextEveryWriterUses) {
    // Pins the exact text, so a change in either the MessagePack or the base64 step shows up here.
    EXPECT_EQ(platform::data::base64_encode(settings(1)), "ga9kaWZmaWN1bHR5X211bHQB");
}

TEST_F(RankingDatabase, EqualScoresRankTheEarlierFirstAndCountAgainstEachOther) {
    auto db = make();
    for (const char* id : {"1", "2"}) db->register_user(std::string("user") + id, id, "$argon2id$x");
    EXPECT_TRUE(db->save_score(score("1", 10)));
    EXPECT_TRUE(db->save_score(score("2", 10)));
    auto [rows, own] = db->get_leaderboard("pack", "level", settings(1), std::string("2"));
    ASSERT_EQ(rows.as_table().array.size(), 2u);
    EXPECT_EQ(rows.as_table().array[0].get(Value("user_name")), Value("user1"));
    EXPECT_EQ(rows.as_table().array[0].get(Value("position")), Value(1));
    EXPECT_EQ(rows.as_table().array[1].get(Value("position")), Value(2));
    // The own row's position counts the other scores that are equal or better, here one, although
    // the list shows this player second.
    EXPECT_EQ(own.get(Value("position")), Value(1));
    // This count includes the player's own score: two scores are at least 10, so both tied players
    // get 2.
    EXPECT_EQ(db->get_score_position("pack", "level", settings(1), "1", false), 2);
    EXPECT_EQ(db->get_score_position("pack", "level", settings(1), "2", false), 2);
    // Only the first save took first place. The tie of the second player has position 2 and adds
    // no entry.
    EXPECT_EQ(count("rank_1_scores"), 1);
}

TEST_F(RankingDatabase, WithTenRowsThirdPlaceHasOwnPositionTwo) {
    auto db = make();
    // Ids 0 to 9 get the scores 100 down to 91, so id 2 has 98 and third place. Its own position
    // is 2, for the 100 and the 99 ahead of it.
    for (int i = 0; i < 10; ++i) db->save_score(score(std::to_string(i), 100 - i));
    auto [rows, own] = db->get_leaderboard("pack", "level", settings(1), std::string("2"));
    EXPECT_EQ(rows.as_table().array.size(), 10u);
    EXPECT_EQ(own.get(Value("position")), Value(2));
    // No user was registered in this test; a score without an account is listed under this name.
    EXPECT_EQ(own.get(Value("user_name")), Value("deleted user"));
    auto [six, own_again] = db->get_leaderboard("pack", "level", settings(1), std::string("9"), 6);
    EXPECT_EQ(six.as_table().array.size(), 6u);
    EXPECT_EQ(six.as_table().array[5].get(Value("position")), Value(6));
    EXPECT_EQ(own_again.get(Value("position")), Value(9));  // the own row comes also from beyond the first six
    auto [none, nobody] = db->get_leaderboard("pack", "level", settings(1), std::nullopt);
    EXPECT_TRUE(nobody.is_nil());
    auto [empty, no_own] = db->get_leaderboard("pack", "other", settings(1), std::string("2"));
    EXPECT_TRUE(empty.as_table().array.empty());
    EXPECT_TRUE(no_own.is_nil());
}

TEST_F(RankingDatabase, AnImprovedScoreKeepsItsPlaceInTableOrder) {
    auto db = make();
    db->save_score(score("a", 5));
    db->save_score(score("b", 8));
    db->save_score(score("a", 8));  // now tied with b, and saved first
    auto [rows, own] = db->get_leaderboard("pack", "level", settings(1), std::nullopt);
    EXPECT_EQ(rows.as_table().array[0].get(Value("value")), Value(8.0));
    // The row of a still comes before that of b, so the better score was written into the existing
    // row instead of a new one at the end.
    EXPECT_EQ(db->get_all_scores().as_table().array[0].get(Value("steam_id")), Value("a"));
}

TEST_F(RankingDatabase, AnEqualResaveReplacesFileVideoAndFolderAndNamesTheOldReplay) {
    Database::Options o;
    o.push_replaced_replays = true;
    auto db = make(o);
    ASSERT_TRUE(db->save_score(score("1", 10, "aaold")));
    // Puts a video beside the replay file, to show that replacing the replay removes both.
    fs::write(replay_path("aaold") + ".mp4", "video");
    ASSERT_TRUE(db->save_score(score("1", 10, "bbnew")));
    EXPECT_FALSE(file(replay_path("aaold")));
    EXPECT_FALSE(file(replay_path("aaold") + ".mp4"));
    // Nothing else was in this folder, so it goes as well. The next test keeps it, because its new
    // replay starts with the same two letters.
    EXPECT_FALSE(fs::is_directory("server/replays/aa"));
    EXPECT_EQ(fs::read(replay_path("bbnew")), "bytes of bbnew");
    auto pushed = platform::get_channel(abort_channel).pop();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, Value("aaold"));
    auto rows = db->get_all_scores();
    ASSERT_EQ(rows.as_table().array.size(), 1u);
    EXPECT_EQ(rows.as_table().array[0].get(Value("replay_hash")), Value("bbnew"));
    // The repeated score is the only row and so again has position 1, which adds a second entry
    // even though the value did not rise.
    EXPECT_EQ(count("rank_1_scores"), 2);
}

TEST_F(RankingDatabase, OutsideTheRenderingModeNothingIsPushedForAReplacedReplay) {
    auto db = make();
    db->save_score(score("1", 10, "aaold"));
    db->save_score(score("1", 11, "aanew"));
    EXPECT_FALSE(file(replay_path("aaold")));
    EXPECT_TRUE(fs::is_directory("server/replays/aa"));
    EXPECT_EQ(platform::get_channel(abort_channel).count(), 0u);
}

TEST_F(RankingDatabase, AWorseScoreChangesNothingAndWritesNoFile) {
    auto db = make();
    db->save_score(score("1", 10, "aaold"));
    EXPECT_FALSE(db->save_score(score("1", 9, "bbnew")));
    EXPECT_FALSE(file(replay_path("bbnew")));
    EXPECT_TRUE(file(replay_path("aaold")));
    EXPECT_EQ(db->get_all_scores().as_table().array[0].get(Value("score")), Value(10.0));
}

TEST_F(RankingDatabase, AFailureAtAnyStepOfSavingKeepsTheOldRowAndFile) {
    for (const char* failing : {"write_replay", "update_row", "rank_1", "commit"}) {
        SCOPED_TRACE(failing);
        // Each pass needs an empty store. The Database of the previous pass is already destroyed
        // at the end of the loop body, so its directory can be removed.
        SetUp();
        std::string armed;
        Database::Options o;
        o.fault = [&](std::string_view step) {
            // The hook holds armed by reference: the first save passes while it is empty, and
            // setting it later makes the second save fail at the chosen step.
            if (step == armed) throw std::runtime_error("injected");
        };
        auto db = make(o);
        db->save_score(score("1", 10, "aaold"));
        armed = failing;
        EXPECT_THROW(db->save_score(score("1", 12, "bbnew")), std::runtime_error);
        EXPECT_TRUE(file(replay_path("aaold")));
        // Even when the failure comes at the commit, the new replay file must be gone again and
        // the old row, file and first-place entry untouched.
        EXPECT_FALSE(file(replay_path("bbnew")));
        auto rows = db->get_all_scores().as_table().array;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].get(Value("replay_hash")), Value("aaold"));
        EXPECT_EQ(rows[0].get(Value("score")), Value(10.0));
        EXPECT_EQ(count("rank_1_scores"), 1);
    }
}

TEST_F(RankingDatabase, AFailedRemovalOfTheReplacedReplayStillSavesTheScore) {
    Database::Options o;
    o.fault = [](std::string_view step) {
        // A replaced file that can't be removed is tolerated: the save still reports success and
        // the row names the new replay.
        if (step == "remove_old") throw std::runtime_error("injected");
    };
    auto db = make(o);
    db->save_score(score("1", 10, "aaold"));
    EXPECT_TRUE(db->save_score(score("1", 12, "bbnew")));
    EXPECT_TRUE(file(replay_path("bbnew")));
    EXPECT_EQ(db->get_all_scores().as_table().array[0].get(Value("replay_hash")), Value("bbnew"));
}

TEST_F(RankingDatabase, DeletedAndBannedUsersAreListedUnderTheirInternalNames) {
    auto db = make();
    db->register_user("gone", "1", "$argon2id$x");
    db->register_user("bad", "2", "$argon2id$x");
    db->save_score(score("1", 3));
    db->save_score(score("2", 4));
    // Deleting removes the account but not its score, which the leaderboard then lists under a
    // substitute name.
    db->delete_user("1");
    db->ban("2");
    EXPECT_THROW(db->ban("2"), platform::sqlite::Error);
    EXPECT_TRUE(db->is_banned("2"));
    // The lookup still takes the real name, while the row it returns carries the substitute.
    EXPECT_EQ(db->get_user("bad", "2").get(Value("username")), Value("banned user"));
    EXPECT_TRUE(db->get_user("bad", "1").is_nil());
    auto [rows, own] = db->get_leaderboard("pack", "level", settings(1), std::nullopt);
    EXPECT_EQ(rows.as_table().array[0].get(Value("user_name")), Value("banned user"));
    EXPECT_EQ(rows.as_table().array[1].get(Value("user_name")), Value("deleted user"));
    // A banned player's name stays taken, even for a different id.
    EXPECT_THROW(db->register_user("bad", "3", "h"), platform::sqlite::Error);
    EXPECT_EQ(db->get_banned_players().as_table().array.size(), 1u);
    // The banned account is still counted; only the deleted one is missing.
    EXPECT_EQ(db->get_all_players().as_table().array.size(), 1u);
}

TEST_F(RankingDatabase, LegacyPasswordBytesAreStoredAsBase64AndHashesAsTheyAre) {
    auto db = make();
    // Four raw bytes, 1, 2, p and w, are read back as base64 text, while the $argon2id$ text of
    // the second user comes back unchanged.
    db->register_user("old", "1", std::string("\x01\x02pw", 4));
    db->register_user("new", "2", "$argon2id$v=19$m=8,t=1,p=1$abc$def");
    EXPECT_EQ(db->get_user_by_steam_id("1").get(Value("password_hash")),
              Value(platform::data::base64_encode(std::string("\x01\x02pw", 4))));
    EXPECT_EQ(db->get_user_by_steam_id("2").get(Value("password_hash")), Value("$argon2id$v=19$m=8,t=1,p=1$abc$def"));
    db->set_password_hash("1", "$argon2id$new");
    EXPECT_EQ(db->get_user_by_steam_id("1").get(Value("password_hash")), Value("$argon2id$new"));
}

TEST_F(RankingDatabase, NewestScoresOfZeroSecondsAreThoseOfThisSecond) {
    auto db = make();
    db->register_user("u", "1", "$argon2id$x");
    auto old = score("2", 50);
    // Far in the past, so this score falls outside the window but still ranks: it is the better
    // one, which puts the new score at position 2.
    old.timestamp = 1000;
    db->save_score(old);
    db->save_score(score("1", 7, "aahash"));
    Value newest = db->get_newest_scores(0);
    ASSERT_EQ(newest.as_table().array.size(), 1u);
    const Value& r = newest.as_table().array[0];
    EXPECT_EQ(r.get(Value("user_name")), Value("u"));
    EXPECT_EQ(r.get(Value("position")), Value(2));
    EXPECT_EQ(r.get(Value("replay_hash")), Value("aahash"));
    EXPECT_EQ(r.get(Value("level_options")).get(Value("difficulty_mult")), Value(1));
    // Asking for the position of a player without a score is an error, not a zero or a nil.
    EXPECT_THROW(db->get_score_position("pack", "level", settings(1), "nobody", false), std::runtime_error);
}

TEST_F(RankingDatabase, TextsThatLookLikeSqlAreOnlyData) {
    auto db = make();
    // Pasted into an SQL text, this name would close the string and drop the table. The lookups
    // below find it stored whole.
    std::string name = "x'); DROP TABLE users; --";
    db->register_user(name, "1", "$argon2id$x");
    EXPECT_TRUE(db->user_exists_by_name(name));
    EXPECT_FALSE(db->user_exists_by_name("x"));
    EXPECT_EQ(db->get_all_players().as_table().array.size(), 1u);
}

TEST_F(RankingDatabase, TheWorkerAnswersErrorsAndGoesOnServing) {
    database::set_identity(7);
    database::init();
    try {
        database::execute("no_such_operation");
        // FAIL returns from the test without throwing, so the handler below sees only what execute
        // threw.
        FAIL() << "an unknown operation answered";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error while calling 'database.no_such_operation':\n", 0), 0u) << e.what();
    }
    EXPECT_EQ(database::execute("get_replay_path").at(0), Value("server/replays/"));
    database::execute("register", {Value("w"), Value("5"), Value("$argon2id$x")});
    // The database error crosses from the worker to the caller as an exception, and the next call
    // shows that the worker is still serving.
    EXPECT_THROW(database::execute("register", {Value("w"), Value("5"), Value("$argon2id$x")}), std::runtime_error);
    EXPECT_EQ(database::execute("user_exists_by_name", {Value("w")}).at(0), Value(true));
    Values board = database::execute("get_leaderboard", {Value("p"), Value("l"), Value(settings(1)), Value("5")});
    // Both results arrive separately, and the nil for the missing own row is kept as a second
    // value instead of being dropped.
    ASSERT_EQ(board.size(), 2u);
    EXPECT_TRUE(board[0].as_table().array.empty());
    EXPECT_TRUE(board[1].is_nil());
}

}  // namespace
}  // namespace qv::server::database_thread
