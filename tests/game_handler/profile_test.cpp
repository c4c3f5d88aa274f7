/*
 * Checks how scores, replays and per-pack data are stored in one SQLite database per profile, by
 * calling the profile functions and then looking at the files, rows and log lines they leave.
 * Opening a profile makes it the current one, and the later save, read, store and delete calls
 * work on that one, so an open has to come first. Replay files lie in a replays folder shared by
 * the profiles, under names made from the replay's hash. Pack data is also published on a channel
 * per pack, and a hook reports changes. The last tests put damaged or stray files in the save
 * directory before opening a profile.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "context.hpp"
#include "game_handler/profile.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "support/test_support.hpp"

namespace profile = qv::game_handler::profile;
namespace fs = qv::platform::fs;
using qv::replay::Replay;
using qv::platform::Value;

namespace {

// Runs each test in a context of its own, while files written to the save directory stay for later
// tests. This is why tests use profile and level names of their own and search lists instead of
// comparing them whole.
class Profiles : public ::testing::Test {
protected:
    qv::Context ctx;
    // Built from ctx, so it has to stay declared after it. Members are destroyed in reverse order,
    // which ends the scope before the context goes.
    qv::Context::Scope scope{ctx};
    // Names passed to the changed hook, in order. Its size shows whether a store or a reopen
    // counted as a change.
    std::vector<std::string> changes;

    void SetUp() override {
        profile::set_changed_hook([this](const std::string& r) { changes.push_back(r); });
    }
    // Also runs after tests that have closed or deleted their profile, so close has to accept that
    // none is open.
    void TearDown() override { profile::close(); }
};

Value options(double mult) {
    Value o = Value::table();
    o.set("difficulty_mult", mult);
    return o;
}

// Input and seed are fixed, so attempts differ only by the arguments. The score kept with a row
// comes from here, while the time is passed to save_score separately.
Replay attempt(const std::string& pack, const std::string& level, double mult, double score = 12) {
    Replay r;
    r.set_game_data(21, Value::table(), true, "me", pack, level, options(mult));
    r.record_input("keyboard_left", true, 3);
    r.record_seed(Value(7.0));
    r.score = score;
    return r;
}

// Counts through a second, read-only connection, so it sees what has reached the database file and
// not what the profile code believes. Read-only also means that a missing database fails the check
// instead of being created.
int count_rows(const std::string& profile_name) {
    sqlite3* db = nullptr;
    std::string path = fs::save_directory() + "/profiles/" + profile_name + ".db";
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM scores", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is unfinalized.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(ProfileFormats, StoredFormOfIds) {
    struct Case { const char* id; const char* stored; };
    // Each single quote is doubled, and an id holding an opening parenthesis is also wrapped in
    // two quotes on each side. So o'(k first becomes o''(k and then ''o''(k''. Decoding has to
    // give back the exact id.
    for (const auto& c : {Case{"x", "x"}, Case{"it's", "it''s"}, Case{"a(b)", "''a(b)''"}, Case{"(", "''(''"},
                          Case{"", ""}, Case{"o'(k", "''o''(k''"}}) {
        EXPECT_EQ(profile::stored_form(c.id), c.stored);
        EXPECT_EQ(profile::decode_stored_form(c.stored), c.id);
    }
}

TEST(ProfileFormats, JsonKeepsBytesAndExactNumbers) {
    Value record = Value::table();
    // The length is passed because the text starts with a zero byte; without it the string would
    // end there and be empty. The ten bytes also cover a control character, a byte that is not
    // valid UTF-8, a quote, a backslash and a newline.
    record.set("Packs/a/save.bin", std::string("\0\x01\xff\"\\ end\n", 10));
    // Needs all its sixteen digits: printed with fewer, it would read back as a different double
    // and the comparison below would fail.
    record.set("mult", 1.100000023841858);
    record.set("whole", 3);
    Value list = Value::table();
    list.as_table().push_back(Value(true));
    list.as_table().push_back(Value("x"));
    record.set("list", list);
    std::string text = profile::to_json(record);
    EXPECT_EQ(text.substr(0, 1), "{");
    EXPECT_TRUE(profile::from_json(text) == record) << text;
    EXPECT_EQ(profile::to_json(options(1)), "{\"difficulty_mult\":1}");
    EXPECT_EQ(profile::to_json(Value::table()), "{}");
    // Blanks around the document are allowed. The first escape becomes the two bytes c3 a9, and
    // the surrogate pair d83d de00 is joined into one character of four bytes.
    EXPECT_TRUE(profile::from_json(" {\"a\":\"\\u00e9\\ud83d\\ude00\"} ").get("a") == Value("\xc3\xa9\xf0\x9f\x98\x80"));
    // In order: nothing at all, an open object, a key without a value, a trailing comma, a cut-off
    // word, text after the end, an open string and a malformed number.
    for (const char* bad : {"", "{", "{\"a\"}", "[1,]", "nul", "{\"a\":1} x", "\"open", "[01x]"}) {
        EXPECT_THROW(profile::from_json(bad), profile::Error) << bad;
    }
    // Deep nesting has to end in the same Error as other bad input, not in an exhausted stack.
    EXPECT_THROW(profile::from_json(std::string(1000, '[')), profile::Error);
}

TEST_F(Profiles, ListsTheDatabasesOfTheProfileFolder) {
    profile::open_or_new("list_a");
    // Opens a second profile without closing the first; the newer one becomes current.
    profile::open_or_new("list_b");
    EXPECT_EQ(profile::get_current_profile(), "list_b");
    auto names = profile::list();
    EXPECT_NE(std::find(names.begin(), names.end(), "list_a"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "list_b"), names.end());
    // The name becomes part of a file name, so empty names, dot names and both kinds of slash are
    // refused before they can point elsewhere.
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
        EXPECT_THROW(profile::open_or_new(bad), profile::Error) << bad;
    }
    profile::close();
    EXPECT_FALSE(profile::get_current_profile());
    EXPECT_THROW(profile::get_scores("p", "l", Value::table()), profile::Error);
    EXPECT_THROW(profile::push_all_data(), profile::Error);
}

TEST_F(Profiles, SameReplayThreeTimesGetsNumberedNames) {
    profile::open_or_new("numbering");
    Replay r = attempt("pack", "level", 1);
    auto hashed = r.get_hash();
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) names.push_back(profile::save_score(10 + i, r));
    // The first save takes the bare hash, the second appends 0 and the third 1. The number counts
    // the copies after the first.
    EXPECT_EQ(names, (std::vector<std::string>{hashed.hash, hashed.hash + "0", hashed.hash + "1"}));
    auto rows = profile::get_scores("pack", "level", options(1));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].replay_hash, names[i]);
        EXPECT_EQ(rows[i].time, 10 + i);
        EXPECT_EQ(rows[i].score, 12);
        EXPECT_GT(rows[i].created, 1600000000);
        // The folder is the first two characters of the hash, and numbered copies share it.
        std::string path = "replays/" + hashed.hash.substr(0, 2) + "/" + names[i];
        // Only the name carries the number. The bytes are those of the original, so a copy's
        // content still hashes to the name without its suffix.
        EXPECT_EQ(fs::read(path), hashed.compressed);
        EXPECT_EQ(Replay::from_file(path).get_compressed(), hashed.compressed);
    }
    EXPECT_FALSE(fs::exists("replays/" + hashed.hash.substr(0, 2) + "/" + names[2] + ".tmp"));

    // After 0 to 9 the next free number is 10.
    Replay other = attempt("pack", "level", 1, 99);
    auto h = other.get_hash().hash;
    std::string dir = "replays/" + h.substr(0, 2);
    if (!fs::is_directory(dir)) fs::create_directory(dir);
    fs::write(dir + "/" + h, "x");
    // These files have no rows in the database, so the search for a free number has to look at the
    // folder. A search that tried only one digit would find nothing free here.
    for (int i = 0; i <= 9; ++i) fs::write(dir + "/" + h + std::to_string(i), "x");
    EXPECT_EQ(profile::save_score(1, other), h + "10");
}

TEST_F(Profiles, NoRowWithoutItsReplayFile) {
    profile::open_or_new("no_dangling");
    Replay r = attempt("pack", "blocked", 1);
    auto h = r.get_hash().hash;
    // A folder where the temporary file must go makes writing fail.
    std::string dir = "replays/" + h.substr(0, 2);
    if (!fs::is_directory(dir)) fs::create_directory(dir);
    // Has to match the temporary name exactly, which is hash, process id and suffix; otherwise the
    // save would succeed and the test would prove nothing.
    std::string blocker = dir + "/" + h + "." + std::to_string(getpid()) + ".qvtmp";
    fs::create_directory(blocker);
    EXPECT_THROW(profile::save_score(1, r), profile::Error);
    EXPECT_EQ(count_rows("no_dangling"), 0);
    EXPECT_TRUE(profile::get_scores("pack", "blocked", Value::table()).empty());
    EXPECT_FALSE(fs::exists(dir + "/" + h)) << "nothing under the final name";
    // Left in place, the folder would block a later save of the same replay by this process.
    fs::remove(blocker);
}

TEST_F(Profiles, ScoresMatchTheirLevelAndOptions) {
    profile::open_or_new("matching");
    for (const char* level : {"it's", "a(b)"}) {
        Replay one = attempt("p(1)", level, 1);
        Replay one_half = attempt("p(1)", level, 1.5);
        profile::save_score(1, one);
        profile::save_score(2, one_half);
    }
    Replay no_options = attempt("p(1)", "it's", 1);
    // Replaces the options of an otherwise normal attempt with an empty table, to get a row that
    // is stored without options.
    no_options.data.set("level_settings", Value::table());
    profile::save_score(3, no_options);

    // Of the three rows for this level, the one with time 1 was played at multiplier 1 and drops
    // out. Time 2 has equal options, and time 3 has none stored.
    auto rows = profile::get_scores("p(1)", "it's", options(1.5));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 2);
    // Pack and level come back in their stored form, not decoded.
    EXPECT_EQ(rows[0].pack, "''p(1)''");
    EXPECT_EQ(rows[0].level, "it''s");
    EXPECT_TRUE(rows[0].level_options == options(1.5));
    EXPECT_EQ(rows[1].time, 3);  // no stored options: matches every option set
    EXPECT_EQ(profile::get_scores("p(1)", "a(b)", options(1)).size(), 1u);
    // The wildcard works one way only: empty options in the query do not match rows that have
    // options.
    EXPECT_EQ(profile::get_scores("p(1)", "a(b)", Value::table()).size(), 0u);
    // The quotes in the id have to stay data. If they ended the SQL string, the OR would be true
    // for every row and the result would not be empty.
    EXPECT_TRUE(profile::get_scores("p(1)", "x' OR '1'='1", Value::table()).empty());
}

TEST_F(Profiles, PersistentDataIsStoredAndPublished) {
    profile::open_or_new("persist");
    EXPECT_TRUE(profile::get_data("pa(ck)").is_nil());
    Value record = Value::table();
    record.set("Packs/pa(ck)/high.txt", std::string("7\0\xfe", 3));
    profile::store_data("pa(ck)", record);
    EXPECT_TRUE(profile::get_data("pa(ck)") == record);
    auto& ch = qv::platform::get_channel("persistent_data:pa(ck)");
    // The channel keeps just the latest text. It still holds one entry after the second change
    // below, so publishing replaces and does not queue.
    EXPECT_EQ(ch.count(), 1u);
    EXPECT_EQ(ch.peek()->as_string(), profile::to_json(record));
    EXPECT_EQ(changes, std::vector<std::string>{"persistent_data:pa(ck)"});

    // The same data again reports nothing; reopening publishes the same text: nothing either.
    profile::store_data("pa(ck)", record);
    profile::open_or_new("persist");
    EXPECT_EQ(changes.size(), 1u);

    // Empty data equal to the "{}" an empty channel stands for is no change.
    profile::store_data("empty_pack", Value::table());
    EXPECT_EQ(changes.size(), 1u);
    // The channel now holds the text even though the hook was not called.
    EXPECT_EQ(qv::platform::get_channel("persistent_data:empty_pack").peek()->as_string(), "{}");

    Value changed = Value::table();
    changed.set("Packs/pa(ck)/high.txt", "8");
    profile::store_data("pa(ck)", changed);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(ch.count(), 1u);
}

TEST_F(Profiles, DeleteRemovesOnlyItsOwnFiles) {
    Replay r = attempt("pack", "shared", 1);
    auto h = r.get_hash().hash;
    std::string dir = "replays/" + h.substr(0, 2);

    profile::open_or_new("keeper");
    // Expects the bare hash, so no other test may leave a replay of the level "shared" behind.
    EXPECT_EQ(profile::save_score(1, r), h);
    profile::open_or_new("doomed");
    // The other profile already owns the bare name in the shared folder, so this one gets the
    // first number. Deleting has to go by the names in its own rows, not by the hash.
    EXPECT_EQ(profile::save_score(1, r), h + "0");
    profile::delete_profile();
    EXPECT_FALSE(profile::get_current_profile());
    EXPECT_FALSE(fs::exists("profiles/doomed.db"));
    EXPECT_FALSE(fs::exists(dir + "/" + h + "0"));
    EXPECT_TRUE(fs::exists(dir + "/" + h));  // the other profile's replay stays, and its folder

    profile::open_or_new("keeper");
    profile::delete_profile();
    // With the last replay gone, the two-character folder is removed as well.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_THROW(profile::delete_profile(), profile::Error);
}

namespace {

// For stdio, streams and SQLite, which need a real path; the fs functions take paths relative to
// the save directory.
std::string native(const std::string& rel) { return fs::save_directory() + "/" + rel; }

// A save directory of its own for one test, under an identity that logs (the test identity
// logs nothing).
class OwnSaveDirectory {
public:
    // The data home is switched before the identity, here and in the destructor, so the identity
    // is set with the right home already in place.
    explicit OwnSaveDirectory(const char* identity = "qvlogcheck") {
        const char* home = std::getenv("XDG_DATA_HOME");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        old_home_ = home ? home : "";
        setenv("XDG_DATA_HOME", qv::test::make_temp_dir().c_str(), 1);
        fs::set_identity(identity);
    }
    ~OwnSaveDirectory() {
        setenv("XDG_DATA_HOME", old_home_.c_str(), 1);
        fs::set_identity("qvtest");
    }

private:
    std::string old_home_;
};

// The assertion returns from this helper only; the calling test is marked as failed but runs on.
void write_native(const std::string& rel, const std::string& bytes) {
    std::FILE* f = std::fopen(native(rel).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A missing file reads as an empty string, not as an error.
std::string read_native(const std::string& rel) {
    std::ifstream in(native(rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// A profile database that is damaged or not one of ours is kept aside and replaced by a new one,
// so the program starts and the old file is there to be rescued.
TEST_F(Profiles, UnusableDatabaseIsMovedAsideAndMadeAnew) {
    OwnSaveDirectory own;
    fs::create_directory("profiles");
    profile::open_or_new("healthy");
    Replay first = attempt("pack", "level", 1);
    profile::save_score(5, first);
    profile::close();
    const std::string healthy = read_native("profiles/healthy.db");
    // Makes sure that keeping 3000 bytes really cuts the file.
    ASSERT_GT(healthy.size(), 4096u);

    struct Case {
        const char* name;
        std::function<void(const std::string& rel)> make;
        const char* why;
    } cases[] = {
        {"truncated", [&](const std::string& rel) { write_native(rel, healthy.substr(0, 3000)); }, "malformed"},
        {"random", [&](const std::string& rel) {
             std::string junk(8192, '\0');
             // A fixed formula gives the same junk on each run. The first byte is 0, so the file
             // cannot start with SQLite's header text.
             for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
             write_native(rel, junk);
         }, "not a database"},
        {"foreign", [&](const std::string& rel) {
             sqlite3* db = nullptr;
             sqlite3_open(native(rel).c_str(), &db);
             // A valid SQLite file whose table has a name we use but other columns, so checking
             // the table name alone would accept it.
             sqlite3_exec(db, "CREATE TABLE scores (a, b)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }, "not those of a game profile"},
        {"folder", [&](const std::string& rel) {
             fs::create_directory(rel);
             write_native(rel + "/inside", "keep me");
         }, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = std::string("profiles/") + c.name + ".db";
        c.make(rel);
        testing::internal::CaptureStdout();
        profile::open_or_new(c.name);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(native(rel) + " cannot be used"), std::string::npos) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_NE(out.find("moved to " + native(rel) + ".broken"), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(rel + ".broken"));
        // The new database works; the list shows the profile once.
        Replay r = attempt("pack", "level", 1);
        profile::save_score(3, r);
        // The truncated file was cut from a database that held a score, so a count of one also
        // shows that nothing was carried over.
        EXPECT_EQ(count_rows(c.name), 1);
        auto names = profile::list();
        EXPECT_EQ(std::count(names.begin(), names.end(), c.name), 1);
        profile::close();
    }
    EXPECT_EQ(read_native("profiles/folder.db.broken/inside"), "keep me");

    // A second bad file finds the next free name.
    write_native("profiles/truncated.db", "not a database either, but long enough to be read as a header........");
    profile::open_or_new("truncated");
    EXPECT_TRUE(fs::exists("profiles/truncated.db.broken.2"));
    // The directory object is destroyed before TearDown runs, so the profile is closed here, while
    // its save directory is still in effect.
    profile::close();
}

TEST_F(Profiles, HotJournalOfAMovedDatabaseGoesWithIt) {
    // (a folder, so that SQLite never looks at the journal before it is moved)
    fs::create_directory("profiles/journaled.db");
    write_native("profiles/journaled.db-journal", "a journal that must not be rolled into the new file");
    profile::open_or_new("journaled");
    // SQLite finds a journal by adding -journal to the database's name, so the journal takes the
    // moved file's full new name. Left behind, it would be taken for the new database's own.
    EXPECT_TRUE(fs::exists("profiles/journaled.db.broken-journal"));
    EXPECT_FALSE(fs::exists("profiles/journaled.db-journal"));
    Replay r = attempt("pack", "level", 1);
    profile::save_score(1, r);
    EXPECT_EQ(count_rows("journaled"), 1);
}

TEST_F(Profiles, FileInPlaceOfTheProfilesFolderIsNamed) {
    // Keeps the silent test identity, since this test reads the exception and not the log.
    OwnSaveDirectory own("qvtest");
    write_native("profiles", "I am a file");
    try {
        profile::open_or_new("any");
        ADD_FAILURE();
    } catch (const profile::Error& e) {
        EXPECT_EQ(std::string(e.what()), native("profiles") + " is a file, where the folder of game profiles should be");
    }
    EXPECT_EQ(read_native("profiles"), "I am a file");
}

TEST_F(Profiles, LeftoverReplayTemporariesAreRemovedAtOpen) {
    OwnSaveDirectory own;
    fs::create_directory("replays/zz");
    // Named like a temporary of another process: name, process id, suffix.
    write_native("replays/zz/zzzz.4242.qvtmp", "half a replay");
    write_native("replays/zz/zzzz", "a whole replay");
    // Once per thread: a fresh context stands for a new start.
    qv::Context fresh;
    qv::Context::Scope in(fresh);
    testing::internal::CaptureStdout();
    profile::open_or_new("cleaning");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Removed 1 unfinished replay files"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists("replays/zz/zzzz.4242.qvtmp"));
    // No row in the new profile mentions this file, yet it stays: the clean-up goes by the suffix
    // alone.
    EXPECT_EQ(read_native("replays/zz/zzzz"), "a whole replay");
    // Closed while the fresh context is still in scope; TearDown would run under the fixture's own
    // context.
    profile::close();
}
