// `qvane --extract-working-replays` on a save directory with stored scores: the replays that
// still verify are copied to "server/working_replays/".
#include <gtest/gtest.h>


#include <cstdio>
#include <filesystem>
#include <fstream>

#include "msgpack.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "server/database_thread.hpp"
#include "settings_fixture.hpp"
#include "support/headless_run.hpp"

namespace qv::test {
namespace {

using replay::Replay;
using platform::Value;

// Stores three replays as scores, runs the built program with its extraction switch as a separate
// process, and then checks the exit code, the printed tally and the files in the working folder.
// The database is filled and closed before the program starts, so the two meet only through the
// save directory on disk. Replays come from fixture files read as raw bytes, and a store step
// hands back the name under which each copy is expected later.
std::string corpus(const std::string& level) {
    std::ifstream in(fixture("replays21/" + level + ".qvr"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Extraction : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        platform::fs::set_identity("qvane");  // the program's own save directory
    }

    // Gives the exit code first and the printed text second. The 2>&1 folds the error stream into
    // that text, so a failed expectation can show it.
    std::pair<int, std::string> extract() {
        return run_command("XDG_DATA_HOME=" + data_home() + " " + qvane_exe() + " --extract-working-replays" +
                           " --mount-pack-folder 21 " + std::getenv("QVANE_SOURCE_DIR") + "/examples/packs21 2>&1");
    }

    // Stores the replay as a score of its own player; its stored name.
    std::string store(server::database_thread::Database& db, const std::string& bytes, const std::string& steam_id) {
        Replay r = Replay::new_from_data(bytes);
        auto hashed = r.get_hash();
        Value key = Value::table();
        key.set(Value("difficulty_mult"), Value(1));
        server::database_thread::Database::Score s;
        // Input length counts ticks at 240 per second, so a replay of 2400 ticks is stored with a
        // time of 10.
        s.time = static_cast<double>(r.input_tick_length) / 240;
        s.steam_id = steam_id;
        s.pack = r.pack_id;
        s.level = r.level_id;
        s.level_settings = msgpack::encode(key);
        s.score = r.score;
        s.replay_name = hashed.hash;
        s.replay_bytes = hashed.compressed;
        EXPECT_TRUE(db.save_score(s));
        return hashed.hash;
    }
    std::string working(const std::string& name) { return native("server/working_replays/" + name); }
};

TEST_F(Extraction, NoScoresWorkNothing) {
    auto [code, out] = extract();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Done verifying. 0 / 0 scores worked."), std::string::npos) << out;
}

TEST_F(Extraction, OnlyReplaysThatStillVerifyAreCopied) {
    std::string good, tampered, extracted;
    {
        server::database_thread::Database db;
        db.open();
        good = store(db, corpus("orbit"), "1");
        Replay raised = Replay::new_from_data(corpus("echo"));
        // Only the claimed score rises while the recorded input stays, so running the replay again
        // no longer reaches the claim.
        raised.score += 0.2;
        tampered = store(db, raised.get_compressed(), "2");
        extracted = store(db, corpus("glow"), "3");
        db.close();
    }
    platform::fs::create_directory("server/working_replays");
    // The placeholder is no replay at all. If it is still there afterwards, the existing file was
    // left alone.
    platform::fs::write("server/working_replays/" + extracted, "already");
    auto [code, out] = extract();
    EXPECT_EQ(code, 0) << out;
    // The two are the untouched replay and the one whose file was already present, which counts as
    // working.
    EXPECT_NE(out.find("Done verifying. 2 / 3 scores worked."), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_regular_file(working(good)));
    EXPECT_FALSE(std::filesystem::exists(working(tampered)));
    EXPECT_EQ(platform::fs::read("server/working_replays/" + extracted), "already") << "not verified again";
}

}  // namespace
}  // namespace qv::test
