// Recording attempts of a legacy game through the game handler and re-simulating their replays:
// a packs folder the test writes, the digests and fields of every recorded tick, the replay the
// attempt saved, and a re-simulation in this thread that names the first tick and field where it
// parts from the recording.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/legacy/digest.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "replay.hpp"
#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "log.hpp"
#include "settings_fixture.hpp"
#include "support/headless_run.hpp"
#include "support/test_support.hpp"

namespace qv::test {

// A packs folder of the test's own: `write` puts a file into the folder `pack_id`.
struct FixtureFolder {
    std::string root = make_temp_dir();
    std::string pack_id;

    explicit FixtureFolder(std::string id) : pack_id(std::move(id)) {}
    void write(const std::string& rel, const std::string& text) const {
        auto p = std::filesystem::path(root) / pack_id / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

template <class Game>
std::shared_ptr<Game> current_game() {
    return std::dynamic_pointer_cast<Game>(game_handler::current_game());
}

// The digest and fields of every kept tick of one run.
template <class Game>
struct DigestRecording {
    std::vector<std::uint64_t> digests;
    std::vector<compat::legacy::digest::Fields> fields;

    void clear() {
        digests.clear();
        fields.clear();
    }
    void keep(const Game& game) {
        digests.push_back(game.digest());
        fields.push_back(game.digest_fields());
    }
    // The digests of every kept tick folded into one (a golden value for a whole attempt).
    std::uint64_t trace() const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t d : digests) h = (h ^ d) * 1099511628211ull;
        return h;
    }
    // Empty when `game` agrees with kept tick `tick` (or there is none); else "tick <tick>: " and
    // the first field that differs, with both values.
    std::string difference(std::size_t tick, const Game& game) const {
        if (tick >= digests.size() || game.digest() == digests[tick]) return {};
        const auto now = game.digest_fields();
        const auto& want = fields[tick];
        const std::string at = "tick " + std::to_string(tick) + ": ";
        for (std::size_t i = 0; i < now.size() && i < want.size(); ++i) {
            if (std::bit_cast<std::uint64_t>(now[i].second) != std::bit_cast<std::uint64_t>(want[i].second) ||
                now[i].first != want[i].first)
                return at + now[i].first + " " + std::to_string(now[i].second) + " != " + want[i].first + " " +
                       std::to_string(want[i].second);
        }
        return at + "the fields differ in number";
    }
};

// The replay of the newest score of `level` in the profile.
inline std::shared_ptr<game_handler::replay::Replay> saved_replay(const std::string& pack, const std::string& level,
                                                                 const platform::Value& options) {
    auto rows = game_handler::profile::get_scores(pack, level, options);
    if (rows.empty()) return nullptr;
    const auto& hash = rows.back().replay_hash;
    return std::make_shared<game_handler::replay::Replay>(
        game_handler::replay::Replay::from_file("replays/" + hash.substr(0, 2) + "/" + hash));
}

// Re-simulates a replay in this thread through the handler; the score. With `compare`, the
// first tick that parts from it fails the test (kept ticks are counted from the start, which
// runs the first; `while_running` compares only ticks after which the game still runs).
template <class Game>
double resimulate(const std::string& compressed, const DigestRecording<Game>* compare, bool while_running) {
    namespace gh = game_handler;
    auto replay = std::make_shared<gh::replay::Replay>(gh::replay::Replay::new_from_data(compressed));
    async::busy_await(gh::replay_start(replay));
    std::size_t tick = 0;
    bool reported = false;
    auto check = [&] {
        if (!compare || reported || (while_running && !gh::is_running())) return;
        const std::string difference = compare->difference(tick, *current_game<Game>());
        if (difference.empty()) return;
        reported = true;
        ADD_FAILURE() << "the re-simulation parts from the recording at " << difference;
    };
    check();
    gh::run_until_death([&] {
        ++tick;
        check();
        return false;
    });
    return gh::get_score().score;
}

// The example packs of `version` ("192", "20") and the test's own `Fixtures` (a FixtureFolder)
// mounted as that version's packs, a profile, scripted keys, the scripts' error lines, and the
// recording of the current attempt (compared while the game runs, or on every tick).
template <class Game, class Fixtures>
class LegacyReplayTest : public SettingsTest {
protected:
    LegacyReplayTest(std::string version, bool compare_while_running)
        : version(std::move(version)), compare_while_running_(compare_while_running) {}

    std::string version;
    Fixtures fixtures;
    platform::input::FakeState* keys = nullptr;
    std::vector<std::string> script_errors;
    DigestRecording<Game> recorded;

    std::string examples_folder() const {
        return std::filesystem::weakly_canonical(fixture("../../examples/packs" + version)).string();
    }
    std::shared_ptr<Game> current() const { return current_game<Game>(); }
    void keep() { recorded.keep(*current()); }

    // Re-simulates in this thread; the score. With `compare`, the first tick that parts from the
    // recording fails the test.
    double resimulate(const std::string& compressed, bool compare) {
        return qv::test::resimulate(compressed, compare ? &recorded : nullptr, compare_while_running_);
    }
    // Writes the replay to `path` and re-simulates it in a fresh headless process, which must
    // print `score`; what it printed.
    std::string expect_headless_score(const std::string& compressed, const std::string& path, double score) const {
        std::ofstream(path, std::ios::binary) << compressed;
        auto [code, out] = run_headless(version, path, {examples_folder(), fixtures.root});
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find("Score: " + log::format_number(score)), std::string::npos) << out;
        return out;
    }
    // A recorded replay re-simulates to its score twice in this thread (the first time compared
    // with the recording) and in a fresh headless process.
    void expect_resimulates_everywhere(game_handler::replay::Replay& replay, const std::string& path) {
        const std::string compressed = replay.get_compressed();
        EXPECT_EQ(resimulate(compressed, true), replay.score);
        EXPECT_EQ(resimulate(compressed, false), replay.score) << "a second time in the same thread";
        expect_headless_score(compressed, path, replay.score);
    }

    void SetUp() override {
        SettingsTest::SetUp();
        platform::fs::mount(examples_folder(), "packs" + version);
        platform::fs::mount(fixtures.root, "packs" + version);
        game_handler::load();
        game_handler::profile::open_or_new("tester");
        keys = &platform::input::install_fake();
        compat::game21::lua_runtime::set_log_listener([this](std::string_view, std::string_view text) {
            if (text.rfind("Error: ", 0) == 0) script_errors.emplace_back(text);
        });
    }
    void TearDown() override {
        platform::input::remove_fake();
        game_handler::profile::close();
        compat::game21::lua_runtime::shutdown();
        platform::fs::unmount(fixtures.root);
        platform::fs::unmount(examples_folder());
        SettingsTest::TearDown();
    }

private:
    bool compare_while_running_;
};

}  // namespace qv::test
