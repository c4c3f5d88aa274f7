#include <gtest/gtest.h>

#include <sqlite3.h>

#include "context.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/replay.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"

namespace profile = qv::game_handler::profile;
namespace fs = qv::platform::fs;
using qv::game_handler::replay::Replay;
using qv::platform::Value;

namespace {

class Profiles : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::vector<std::string> changes;

    void SetUp() override {
        profile::set_changed_hook([this](const std::string& r) { changes.push_back(r); });
    }
    void TearDown() override { profile::close(); }
};

Value options(double mult) {
    Value o = Value::table();
    o.set("difficulty_mult", mult);
    return o;
}

Replay attempt(const std::string& pack, const std::string& level, double mult, double score = 12) {
    Replay r;
    r.set_game_data(21, Value::table(), true, "me", pack, level, options(mult));
    r.record_input("keyboard_left", true, 3);
    r.record_seed(Value(7.0));
    r.score = score;
    return r;
}

int count_rows(const std::string& profile_name) {
    sqlite3* db = nullptr;
    std::string path = fs::save_directory() + "/profiles/" + profile_name + ".db";
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM scores", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(ProfileFormats, StoredFormOfIds) {
    struct Case { const char* id; const char* stored; };
    for (const auto& c : {Case{"x", "x"}, Case{"it's", "it''s"}, Case{"a(b)", "''a(b)''"}, Case{"(", "''(''"},
                          Case{"", ""}, Case{"o'(k", "''o''(k''"}}) {
        EXPECT_EQ(profile::stored_form(c.id), c.stored);
        EXPECT_EQ(profile::decode_stored_form(c.stored), c.id);
    }
}

TEST(ProfileFormats, JsonKeepsBytesAndExactNumbers) {
    Value record = Value::table();
    record.set("Packs/a/save.bin", std::string("\0\x01\xff\"\\ end\n", 10));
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
    EXPECT_TRUE(profile::from_json(" {\"a\":\"\\u00e9\\ud83d\\ude00\"} ").get("a") == Value("\xc3\xa9\xf0\x9f\x98\x80"));
    for (const char* bad : {"", "{", "{\"a\"}", "[1,]", "nul", "{\"a\":1} x", "\"open", "[01x]"}) {
        EXPECT_THROW(profile::from_json(bad), profile::Error) << bad;
    }
    EXPECT_THROW(profile::from_json(std::string(1000, '[')), profile::Error);
}

TEST_F(Profiles, ListsTheDatabasesOfTheProfileFolder) {
    profile::open_or_new("list_a");
    profile::open_or_new("list_b");
    EXPECT_EQ(profile::get_current_profile(), "list_b");
    auto names = profile::list();
    EXPECT_NE(std::find(names.begin(), names.end(), "list_a"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "list_b"), names.end());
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
    EXPECT_EQ(names, (std::vector<std::string>{hashed.hash, hashed.hash + "0", hashed.hash + "1"}));
    auto rows = profile::get_scores("pack", "level", options(1));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].replay_hash, names[i]);
        EXPECT_EQ(rows[i].time, 10 + i);
        EXPECT_EQ(rows[i].score, 12);
        EXPECT_GT(rows[i].created, 1600000000);
        std::string path = "replays/" + hashed.hash.substr(0, 2) + "/" + names[i];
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
    fs::create_directory(dir + "/" + h + ".tmp");
    EXPECT_ANY_THROW(profile::save_score(1, r));
    EXPECT_EQ(count_rows("no_dangling"), 0);
    EXPECT_TRUE(profile::get_scores("pack", "blocked", Value::table()).empty());
    fs::remove(dir + "/" + h + ".tmp");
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
    no_options.data.set("level_settings", Value::table());
    profile::save_score(3, no_options);

    auto rows = profile::get_scores("p(1)", "it's", options(1.5));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 2);
    EXPECT_EQ(rows[0].pack, "''p(1)''");
    EXPECT_EQ(rows[0].level, "it''s");
    EXPECT_TRUE(rows[0].level_options == options(1.5));
    EXPECT_EQ(rows[1].time, 3);  // no stored options: matches every option set
    EXPECT_EQ(profile::get_scores("p(1)", "a(b)", options(1)).size(), 1u);
    EXPECT_EQ(profile::get_scores("p(1)", "a(b)", Value::table()).size(), 0u);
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
    EXPECT_EQ(profile::save_score(1, r), h);
    profile::open_or_new("doomed");
    EXPECT_EQ(profile::save_score(1, r), h + "0");
    profile::delete_profile();
    EXPECT_FALSE(profile::get_current_profile());
    EXPECT_FALSE(fs::exists("profiles/doomed.db"));
    EXPECT_FALSE(fs::exists(dir + "/" + h + "0"));
    EXPECT_TRUE(fs::exists(dir + "/" + h));  // the other profile's replay stays, and its folder

    profile::open_or_new("keeper");
    profile::delete_profile();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_THROW(profile::delete_profile(), profile::Error);
}
