// Twelve verification threads taking from the one queue judge recorded 2.1 attempts exactly as
// one thread does.
#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <map>
#include <thread>

#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "server/database.hpp"
#include "server/game.hpp"
#include "server/game_thread.hpp"
#include "settings_fixture.hpp"

namespace qv::server::game_thread {
namespace {

using replay::Replay;

// A fixture that cannot be opened gives an empty string here, not an error.
std::string corpus(const std::string& level) {
    std::ifstream in(test::fixture("replays21/" + level + ".qvr"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the whole batch of uploads twice, with one thread and with twelve, against one database, so
// each run keeps its rows apart by steam id. The packs are mounted before the database is
// initialised, and unmounted before the base fixture is torn down.
class VerificationThreads : public test::SettingsTest {
protected:
    std::string examples = std::string(std::getenv("QVANE_SOURCE_DIR")) + "/examples/packs21";

    void SetUp() override {
        SettingsTest::SetUp();
        platform::fs::mount(examples, "packs21");
        database::init();
    }
    void TearDown() override {
        platform::fs::unmount(examples);
        SettingsTest::TearDown();
    }

    // The uploads: each level's attempt as recorded and with its score raised by 0.2.
    std::vector<std::pair<std::string, double>> uploads() {
        // Even indexes hold an attempt as recorded and odd ones its raised copy: drill is 0 and 1,
        // orbit 6 and 7. The final check of the test relies on this order.
        std::vector<std::pair<std::string, double>> out;
        for (const char* level : {"drill", "echo", "glow", "orbit"}) {
            std::string bytes = corpus(level);
            Replay r = Replay::new_from_data(bytes);
            // Input ticks become seconds at 240 a second, so 2400 ticks give 10. Both copies share
            // the value, which leaves the score as the only difference between them.
            double real_time = static_cast<double>(r.input_tick_length) / 240;
            out.emplace_back(bytes, real_time);
            r.score += 0.2;
            out.emplace_back(r.get_compressed(), real_time);
        }
        return out;
    }

    // Verdicts by test id, the uploads verified by that many threads; then the same uploads as
    // players' uploads, saved under the steam ids run * 100 + index, gives their saved scores.
    std::map<int, bool> verdicts(int threads, int run, std::map<int, double>& saved) {
        std::vector<std::shared_ptr<platform::Thread>> running;
        for (int i = 1; i <= threads; ++i) running.push_back(start("server.game_thread." + std::to_string(i)));
        auto list = uploads();
        for (std::size_t id = 0; id < list.size(); ++id) {
            // Both runs use the ids 0 to 7, so a verdict left in a channel would be taken for one
            // of this run.
            platform::get_channel("verification_results_" + std::to_string(id)).clear();
            Value c = Value::table();
            for (Value v : {Value("verify_replay"), Value(list[id].first), Value(list[id].second), Value("0"),
                            Value(static_cast<double>(id))})
                c.as_table().push_back(v);
            server::game::push_command(c);
        }
        std::map<int, bool> out;
        for (std::size_t id = 0; id < list.size(); ++id) {
            auto v = platform::get_channel("verification_results_" + std::to_string(id)).demand(120);
            EXPECT_TRUE(v) << "no verdict for " << id;
            // A verdict that does not come in time counts as false here, besides failing the
            // expectation above.
            out[static_cast<int>(id)] = v && v->truthy();
            // Nothing may follow the first verdict: two threads judging one upload would leave a
            // second.
            EXPECT_FALSE(platform::get_channel("verification_results_" + std::to_string(id)).peek());
        }
        // Upload 6 of run 2 is saved under steam id 206; dividing by 100 gives the run back, and
        // the remainder gives the index.
        for (std::size_t id = 0; id < list.size(); ++id)
            server::game::verify_replay_and_save_score(list[id].first, list[id].second, std::to_string(run * 100 + id));
        while (server::game::busy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Value rows = database::execute("get_all_scores")[0];
        for (const auto& row : rows.as_table().array) {
            int steam_id = std::stoi(row.get(Value("steam_id")).as_string());
            // The second run also reads the rows of the first, which must not get into its result.
            if (steam_id / 100 == run) saved[steam_id % 100] = row.get(Value("score")).as_number();
        }
        Value stop = Value::table();
        stop.as_table().push_back(Value("stop"));
        // One stop for each thread, since a stop taken from the shared queue ends only the thread
        // that took it.
        for (int i = 0; i < threads; ++i) server::game::push_command(stop);
        for (auto& t : running) {
            EXPECT_TRUE(t->wait(30));
            EXPECT_FALSE(t->get_error()) << *t->get_error();
        }
        EXPECT_FALSE(server::game::busy());
        return out;
    }
};

TEST_F(VerificationThreads, TwelveThreadsJudgeAsOne) {
    std::map<int, double> saved_one, saved_twelve;
    std::map<int, bool> one = verdicts(1, 1, saved_one);
    std::map<int, bool> twelve = verdicts(12, 2, saved_twelve);
    EXPECT_EQ(one, twelve);
    EXPECT_EQ(saved_one, saved_twelve);
    EXPECT_EQ(saved_one.size(), 4u) << "the four attempts as recorded";
    // Comparing the runs alone would pass if both were wrong in the same way, so the verdicts are
    // also checked against what each upload is.
    for (const auto& [id, ok] : one) EXPECT_EQ(ok, id % 2 == 0) << "upload " << id;
}

}  // namespace
}  // namespace qv::server::game_thread
