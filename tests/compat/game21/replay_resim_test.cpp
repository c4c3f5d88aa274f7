// Every example 2.1 level, and fixture levels that exercise the rest of the script interface,
// played through the game handler with scripted keys and recorded; the replay then re-simulates
// to the same score in this thread (twice), in twelve threads at once and in a fresh headless
// process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "async.hpp"
#include "compat/game21.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "config.hpp"
#include "context.hpp"
#include "digest_trace.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "settings_fixture.hpp"
#include "support/headless_run.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

namespace gh = qv::game_handler;
namespace g21 = qv::compat::game21;
using gh::replay::Replay;
using platform::Value;

const char* const core_pack = "qvexamples_Quorvane_examples_Core_Patterns_1";
const char* const showcase_pack = "qvexamples_Quorvane_examples_Showcase_2";

std::string examples_folder() {
    return std::filesystem::weakly_canonical(fixture("../../examples/packs21")).string();
}

// A second packs folder with fixture levels of this test.
struct FixturePacks {
    std::string root = make_temp_dir();
    std::string pack_id = "fx_qv_fixtures_1";
    void write(const std::string& rel, const std::string& text) const {
        auto p = std::filesystem::path(root) / "fixtures21" / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    FixturePacks() {
        write("pack.json", R"({"disambiguator": "fx", "author": "qv", "name": "fixtures", "version": 1,
            "dependencies": [{"disambiguator": "qvexamples", "author": "Quorvane examples", "name": "Core Patterns"}]})");
        write("Music/m.json", R"({"id": "m", "segments": [{"time": 0, "beat_pulse_delay_offset": 2}, {"time": 3}]})");
        write("Styles/s.json", R"({"id": "s", "hue_increment": 2, "colors": [{"value": [10, 20, 30, 255]}]})");
        write("Styles/t.json", R"({"id": "t", "hue_increment": 7})");
        level("busy", R"lua(
            -- walls every beat, custom walls, events, messages, pauses, swaps, rotation, dependency script
            u_execDependencyScript("qvexamples", "Core Patterns", "Quorvane examples", "patterns.lua")
            local cw = {}
            local t = 0
            function onInit()
                l_setSpeedMult(1.4) l_setSpeedInc(0.2) l_setIncTime(4) l_setRotationSpeed(0.2)
                l_setRotationSpeedInc(0.05) l_setRotationSpeedMax(0.6) l_setSidesMin(5) l_setSidesMax(7)
                l_setSwapEnabled(true) l_setBeatPulseMax(12) l_setBeatPulseDelayMax(20)
                l_setPulseMin(70) l_setPulseMax(80) l_setPulseSpeed(1) l_setPulseSpeedR(1)
                score = 0
                l_overrideScore("score")
            end
            function onLoad()
                e_messageAddImportant("go", 40) e_waitS(2) e_stopTime(31) e_waitS(1) e_messageAdd("first", 20)
                local tl = ct_create()
                ct_waitS(tl, 1.5) ct_eval(tl, "boosted = true; s_setStyle('t')") ct_stopTimeS(tl, 0.1)
                for i = 1, 3 do cw[i] = cw_createDeadly() end
            end
            function onStep() core_random_pattern() if math.random(4) == 1 then w_wallHModCurveData(1, u_rndInt(0, 4), 20, 0.5, 0, 0, 0, false) end end
            function onUpdate(ft)
                t = t + ft
                score = score + ft * (u_isFastSpinning() and 2 or 1)
                for i = 1, 3 do
                    local a = t / 30 + i * 2
                    local r = 500 + 200 * math.sin(t / 20)
                    cw_setVertexPos4(cw[i], r * math.cos(a), r * math.sin(a), (r + 30) * math.cos(a), (r + 30) * math.sin(a),
                                     (r + 30) * math.cos(a + 0.2), (r + 30) * math.sin(a + 0.2), r * math.cos(a + 0.2), r * math.sin(a + 0.2))
                end
                if u_isKeyPressed(38) then score = score + 0.01 end
            end
            function onIncrement() a_playPackSound("none.ogg") u_log("increment " .. l_getCurrentIncrements()) end
            function onCursorSwap() swaps = (swaps or 0) + 1 end
        )lua");
    }
    void level(const std::string& id, const std::string& script) const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id +
                                            "\", \"musicId\": \"m\", \"styleId\": \"s\", \"luaFile\": \"Scripts/" + id + ".lua\"}");
        write("Scripts/" + id + ".lua", script);
    }
};

struct Attempt {
    const char* pack;
    const char* level;
};

// The keys of each tick. For the first `seconds_alive` seconds a small bot steers towards the
// side whose nearest wall is farthest away (it reads the simulation, never the recorded keys),
// holding focus when a wall is near and both keys or the swap key now and then; then it lets
// go and the walls end the attempt.
void press(platform::input::FakeState& keys, int tick, double seconds_alive) {
    keys.keys.clear();
    auto game = std::dynamic_pointer_cast<g21::Game>(gh::current_game());
    if (!game || tick > seconds_alive * 240) return;
    const auto& g = game->record();
    const double sides = g.level_status.sides;
    const double pi = 3.14159265358979323846;
    const double width = 2 * pi / sides;
    std::vector<double> nearest(static_cast<std::size_t>(std::max(sides, 1.0)), 1e9);
    for (const auto& w : g.walls.iter()) {
        double cx = 0, cy = 0, r = 1e9;
        for (int i = 0; i < 4; ++i) {
            cx += w.vertices[2 * i];
            cy += w.vertices[2 * i + 1];
            r = std::min(r, std::hypot(w.vertices[2 * i], w.vertices[2 * i + 1]));
        }
        double a = std::atan2(cy, cx);
        if (a < 0) a += 2 * pi;
        auto side = static_cast<std::size_t>(std::llround(a / width)) % nearest.size();
        nearest[side] = std::min(nearest[side], r);
    }
    double angle = std::fmod(g.player.get_player_angle(), 2 * pi);
    if (angle < 0) angle += 2 * pi;
    std::size_t best = 0;
    for (std::size_t i = 1; i < nearest.size(); ++i) {
        if (nearest[i] > nearest[best]) best = i;
    }
    double diff = std::remainder(best * width - angle, 2 * pi);
    if (std::abs(diff) > width / 4) keys.keys.insert(diff > 0 ? "right" : "left");
    if (nearest[best] < 400) keys.keys.insert("lshift");
    if (tick % 900 > 880) keys.keys = {"left", "right"};
    if (tick % 1300 > 1290) keys.keys.insert("space");
}

std::shared_ptr<g21::Game> current_game21() { return std::dynamic_pointer_cast<g21::Game>(gh::current_game()); }

class Game21Replays : public SettingsTest {
protected:
    FixturePacks fixtures;
    platform::input::FakeState* keys = nullptr;
    std::vector<std::string> script_errors;

    void SetUp() override {
        SettingsTest::SetUp();
        platform::fs::mount(examples_folder(), "packs21");
        platform::fs::mount(fixtures.root, "packs21");
        gh::load();
        gh::profile::open_or_new("tester");
        keys = &platform::input::install_fake();
        g21::lua_runtime::set_log_listener([this](std::string_view, std::string_view text) {
            if (text.rfind("Error: ", 0) == 0) script_errors.emplace_back(text);
        });
    }
    void TearDown() override {
        platform::input::remove_fake();
        gh::profile::close();
        g21::lua_runtime::shutdown();
        platform::fs::unmount(fixtures.root);
        platform::fs::unmount(examples_folder());
        SettingsTest::TearDown();
    }

    DigestTrace recorded_digests;

    // Records one attempt and gives its saved replay; the simulation's digest of every tick goes
    // into recorded_digests.
    std::shared_ptr<Replay> record(const Attempt& a, double difficulty = 1, double seconds_alive = 40) {
        recorded_digests.clear();
        Value options = Value::table();
        options.set("difficulty_mult", Value(difficulty));
        gh::set_version(21);
        async::busy_await(gh::record_start(a.pack, a.level, options));
        for (int tick = 0; tick < 240 * 120 && !gh::is_dead(); ++tick) {
            press(*keys, tick, seconds_alive);
            gh::update(false);
            recorded_digests.push_back(take_digest(*current_game21()));
        }
        keys->keys.clear();
        EXPECT_TRUE(gh::is_dead()) << a.level << " survived two minutes of scripted keys";
        gh::stop();
        auto rows = gh::profile::get_scores(a.pack, a.level, options);
        if (rows.empty()) return nullptr;
        const auto& hash = rows.back().replay_hash;
        return std::make_shared<Replay>(Replay::from_file("replays/" + hash.substr(0, 2) + "/" + hash));
    }
};

// Re-simulates in the calling thread, keeping the digest of every tick; the score.
double resimulate_with_digests(const std::string& compressed, DigestTrace& digests) {
    auto replay = std::make_shared<Replay>(Replay::new_from_data(compressed));
    async::busy_await(gh::replay_start(replay));
    gh::run_until_death([&] {
        digests.push_back(take_digest(*current_game21()));
        return false;
    });
    return gh::get_score().score;
}

// Re-simulates in the calling thread; the score.
double resimulate(const std::string& compressed) {
    auto replay = std::make_shared<Replay>(Replay::new_from_data(compressed));
    async::busy_await(gh::replay_start(replay));
    gh::run_until_death();
    return gh::get_score().score;
}

TEST_F(Game21Replays, RecordedAttemptsResimulateEverywhereToTheSameScore) {
    const Attempt attempts[] = {
        {core_pack, "drill"}, {showcase_pack, "echo"}, {showcase_pack, "glow"}, {showcase_pack, "orbit"},
        {fixtures.pack_id.c_str(), "busy"},
    };
    const std::string out_dir = make_temp_dir();
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.level);
        auto replay = record(a);
        ASSERT_TRUE(replay);
        EXPECT_GT(replay->score, 0);
        const std::string compressed = replay->get_compressed();

        // Twice in this thread, the second right after the first (nothing of it may carry over).
        DigestTrace digests;
        EXPECT_EQ(resimulate_with_digests(compressed, digests), replay->score);
        EXPECT_GT(digests.size(), 100u);
        EXPECT_EQ(first_difference(recorded_digests, digests), "") << "where the re-simulation parts from the recording";
        EXPECT_EQ(resimulate(compressed), replay->score);

        // Twelve threads at once, each with its own handler, games and script state.
        std::vector<double> scores(12, -1);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            threads.emplace_back([&, i] {
                Context ctx;
                Context::Scope scope(ctx);
                gh::load();
                scores[i] = resimulate(compressed);
                g21::lua_runtime::shutdown();
            });
        }
        for (auto& t : threads) t.join();
        for (double s : scores) EXPECT_EQ(s, replay->score);

        // A fresh process.
        const std::string path = out_dir + "/" + a.level + ".qvr";
        std::ofstream(path, std::ios::binary) << compressed;
        auto [code, out] = run_headless("21", path, {examples_folder(), fixtures.root});
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find("Score: " + log::format_number(replay->score)), std::string::npos) << out;
    }
    EXPECT_TRUE(script_errors.empty()) << script_errors.front();
}

// Replays recorded by an earlier build (with the bot above) re-simulate to the scores they
// hold and through the states that build went through, tick by tick (the digests folded into
// one number): a change of the simulation's arithmetic, however small, shows here. A deliberate
// change of the simulation or of the digest makes new values. The values were taken with the
// math library's baseline variants, which the program pins on every x86-64 CPU (see
// platform/baseline_math); the replays' scores and lengths are those the earlier build recorded.
TEST_F(Game21Replays, ReplaysOfAnEarlierBuildResimulateExactlyAsThen) {
    struct Case {
        const char* level;
        std::size_t ticks;
        std::uint64_t folded;         // the main values, as the earlier build digested them
        std::uint64_t folded_fields;  // every simulated value, part by part
    };
    const Case cases[] = {
        {"drill", 6296, 2398226432163240846ull, 212964379290011394ull},
        {"echo", 2592, 6779534071022680816ull, 15368595283754608603ull},
        {"glow", 3620, 2414711861462523489ull, 6511656366709744692ull},
        {"orbit", 912, 1024225457623598457ull, 11286863085555172102ull},
        {"busy", 1194, 12567912030779563653ull, 16280107075701547646ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::ifstream in(fixture(std::string("replays21/") + c.level + ".qvr"), std::ios::binary);
        const std::string compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(compressed.empty());
        const Replay stored = Replay::new_from_data(compressed);
        DigestTrace digests;
        EXPECT_EQ(resimulate_with_digests(compressed, digests), stored.score);
        EXPECT_EQ(digests.size(), c.ticks);
        EXPECT_EQ(fold(digests), c.folded);
        EXPECT_EQ(fold(digests, true), c.folded_fields);
    }
}

TEST_F(Game21Replays, ARetryRecordsWhatItCarriesOver) {
    // A retry's steering with both keys held depends on the previous attempt's last direction,
    // and the previous level's onPreUnload runs before it: neither may change the re-simulation.
    fixtures.level("carry", R"(
        function onPreUnload() for i = 1, 7 do u_rndReal() end l_setSpeedMult(3) end
        function onStep() w_wall(u_rndInt(0, 5), 40) t_wait(20) end
    )");
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    gh::set_version(21);
    async::busy_await(gh::record_start(fixtures.pack_id, "carry", options));
    keys->keys = {"right"};
    for (int i = 0; i < 10; ++i) gh::update(false);
    gh::stop();
    keys->keys = {"left", "right"};
    async::busy_await(gh::retry());
    for (int tick = 0; tick < 240 * 60 && !gh::is_dead(); ++tick) {
        keys->keys = tick < 300 ? std::set<std::string>{"left", "right"} : std::set<std::string>{};
        gh::update(false);
    }
    ASSERT_TRUE(gh::is_dead());
    gh::stop();
    auto rows = gh::profile::get_scores(fixtures.pack_id, "carry", options);
    ASSERT_FALSE(rows.empty());
    const auto& hash = rows.back().replay_hash;
    Replay replay = Replay::from_file("replays/" + hash.substr(0, 2) + "/" + hash);
    EXPECT_FALSE(replay.first_play);
    const std::string compressed = replay.get_compressed();
    EXPECT_EQ(resimulate(compressed), replay.score);
    // In a thread that played nothing before.
    double score = -1;
    std::thread([&] {
        Context ctx;
        Context::Scope scope(ctx);
        gh::load();
        score = resimulate(compressed);
        g21::lua_runtime::shutdown();
    }).join();
    EXPECT_EQ(score, replay.score);
}

TEST_F(Game21Replays, HeadlessRunOfAMissingPackOrLevelFails) {
    const Attempt ok{core_pack, "drill"};
    auto replay = record(ok);
    ASSERT_TRUE(replay);
    const std::string dir = make_temp_dir();
    for (auto [pack, level] : {std::pair{"no_such_pack", "drill"}, {core_pack, "no_such_level"}}) {
        Replay bad = *replay;
        bad.pack_id = pack;
        bad.level_id = level;
        const std::string path = dir + "/" + level + ".qvr";
        std::ofstream(path, std::ios::binary) << bad.get_compressed();
        auto [code, out] = run_headless("21", path, {examples_folder()});
        EXPECT_NE(code, 0) << out;
        EXPECT_EQ(out.find("Score:"), std::string::npos) << out;
        const std::string expected = std::string(pack) == "no_such_pack"
                                         ? "pack with id 'no_such_pack' does not exist."
                                         : "Error: level with id 'no_such_level' not found";
        EXPECT_NE(out.find(expected), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace qv::test
