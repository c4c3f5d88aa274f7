// The real 2.1 tick, run drawn and headless: drawing every frame, the particles and the visual
// generator change no simulated value, so an attempt recorded by a drawn game re-simulates
// headless through the same states tick by tick.
#include <memory>
#include <set>
#include <string>

#include "compat/game21/digest_trace.hpp"
#include "compat/game21/game_fixture.hpp"
#include "compat/game21/recording_renderer.hpp"
#include "config.hpp"
#include "replay.hpp"

namespace qv::test {
namespace {

using replay::Replay;

// Walls, custom walls and a script timeline, the generator, swaps, rotation, pulses, 3D, a
// style change and messages; the player steers into the walls at last.
constexpr const char* busy_level = R"lua(
    local cw
    function onInit()
        l_setSwapEnabled(true) l_setRotationSpeed(0.3) l_setBeatPulseMax(10) l_setBeatPulseDelayMax(20)
        l_setPulseMin(70) l_setPulseMax(80) l_setPulseSpeed(1) l_setPulseSpeedR(1) l_setIncTime(2)
        l_setSidesMin(5) l_setSidesMax(7) l_setCameraShake(2)
    end
    function onLoad()
        e_messageAddImportant("go", 30)
        cw = cw_createDeadly()
        local tl = ct_create()
        ct_waitS(tl, 1) ct_eval(tl, "s_setHueInc(u_rndReal() * 5)") ct_stopTimeS(tl, 0.05)
    end
    function onStep()
        for s = 0, l_getSides() - 1 do if u_rndInt(0, 2) > 0 then w_wall(s, 30 + u_rndInt(0, 20)) end end
        t_wait(40 + u_rndInt(0, 30))
    end
    function onUpdate(ft)
        local a = l_getLevelTime() * 3
        cw_setVertexPos4(cw, 700 * math.cos(a), 700 * math.sin(a), 720 * math.cos(a + 0.1), 720 * math.sin(a + 0.1),
                         760 * math.cos(a + 0.1), 760 * math.sin(a + 0.1), 740 * math.cos(a), 740 * math.sin(a))
    end
)lua";

class Game21Simulation : public GameFixture {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::set<std::string> drawn_ops;  // every kind of operation the frames drew

    std::shared_ptr<g21::Game> drawn_game() {
        g21::Options o;
        o.headless = false;
        o.renderer = recorder;
        o.game_dimensions = [] { return std::pair{1280, 720}; };
        o.particle_image = [] { return std::optional<g21::particles::Image>(g21::particles::Image{}); };
        auto made = std::make_shared<g21::Game>(std::move(o));
        async::await(made->init());
        return made;
    }

    // Keys of a tick: steering back and forth with swaps, then into the walls.
    void press(int tick) {
        keys.held.clear();
        const int phase = tick / 200;
        if (tick < 2400) keys.held.insert(phase % 2 == 0 ? "right" : "left");
        if (tick % 300 == 150) keys.held.insert("swap");
        if (tick % 500 < 60) keys.held.insert("focus");
    }

    // Plays the level on `g` until a second after death (or a minute), drawing every frame when
    // `draw`; the digest of every tick.
    DigestTrace play(g21::Game& g, bool draw, int ticks = 240 * 60) {
        DigestTrace trace;
        auto p = g.start(pack.pack_id, "busy", platform::Value::table());
        EXPECT_TRUE(p.resolved());
        Target target(1280, 720);
        int after_death = 0;
        for (int t = 0; t < ticks && after_death < 240; ++t) {
            if (g.is_dead()) ++after_death;
            press(t);
            g.update(1.0 / 240);
            g.report_attempt_end();
            input::end_tick();
            if (draw) {
                recorder->ops.clear();
                g.draw(target, 1.0 / 60);
                for (const auto& op : recorder->ops) drawn_ops.insert(op.substr(0, op.find(' ')));
            }
            trace.push_back(take_digest(g));
        }
        return trace;
    }
};

}  // namespace

TEST_F(Game21Simulation, ADrawnAttemptReSimulatesHeadlessThroughTheSameStates) {
    pack.level("busy", busy_level);
    config::set("show_player_trail", platform::Value(true));
    auto replay = std::make_shared<Replay>();
    int deaths = 0;

    auto drawn = drawn_game();
    drawn->first_play = true;
    drawn->death_callback = [&] { ++deaths; };
    input::set_replay(replay);
    input::record_start();
    const DigestTrace recorded = play(*drawn, true);
    input::record_stop();
    ASSERT_TRUE(drawn->is_dead()) << "the scripted keys steer into the walls";
    EXPECT_EQ(deaths, 1);
    // The frames drew what the comparison is about.
    for (const char* op : {"background", "layers", "quads", "tris", "trail", "swap", "print", "rect"})
        EXPECT_TRUE(drawn_ops.count(op)) << op;
    drawn.reset();

    auto headless = std::make_shared<g21::Game>();
    async::await(headless->init());
    headless->first_play = true;
    keys.held.clear();
    input::set_replay(replay);
    input::replay_start();
    const DigestTrace replayed = play(*headless, false);
    input::replay_stop();
    EXPECT_TRUE(headless->is_dead());
    EXPECT_GT(recorded.size(), 1000u);
    EXPECT_EQ(first_difference(recorded, replayed), "");
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// Two games on one thread, each with its own script runtime, ticked in turn: each goes through
// the states it goes through alone (the gate replays no keys and no seeds, so every start seeds
// its generators alike).
TEST_F(Game21Simulation, TwoGamesOnOneThreadRunSideBySideAsApart) {
    pack.level("busy", busy_level);
    input::set_replay(std::make_shared<Replay>());
    input::replay_start();
    auto make = [] {
        g21::Options o;
        o.runtime = g21::lua_runtime::make_runtime();
        auto g = std::make_shared<g21::Game>(std::move(o));
        async::await(g->init());
        auto p = g->start("t_a_n_1", "busy", platform::Value::table());
        EXPECT_TRUE(p.resolved());
        return g;
    };
    auto tick = [](g21::Game& g, DigestTrace& trace) {
        g.update(1.0 / 240);
        g.report_attempt_end();
        input::end_tick();
        trace.push_back(take_digest(g));
    };
    constexpr int ticks = 240 * 20;
    DigestTrace apart;
    {
        auto alone = make();
        for (int t = 0; t < ticks; ++t) tick(*alone, apart);
        EXPECT_TRUE(alone->is_dead()) << "the walls reach the still player";
    }
    DigestTrace first, second;
    auto a = make();
    auto b = make();
    for (int t = 0; t < ticks; ++t) {
        tick(*a, first);
        tick(*b, second);
    }
    input::replay_stop();
    EXPECT_EQ(first_difference(apart, first), "");
    EXPECT_EQ(first_difference(apart, second), "");
    // The thread's own runtime never ran the level.
    EXPECT_TRUE(g21::lua_runtime::global(*g21::lua_runtime::thread_runtime(), "onStep").is_nil());
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// The death callback (which writes the replay and the score) runs once the tick is over, so the
// effects of the death tick (shake, pseudo-3D, rotation) are all in place when it runs.
TEST_F(Game21Simulation, TheDeathCallbackRunsAfterTheTick) {
    pack.level("die", "function onStep() for s = 0, 5 do w_wall(s, 40) end t_wait(60) end");
    start("die");
    double shake_seen = -1;
    bool dead_in_tick = false;
    game->death_callback = [&] {
        shake_seen = rec().death_shake[0] + rec().death_shake[1];
        dead_in_tick = rec().status.has_died;
    };
    int ticks = 0;
    while (!game->attempt_ended && ticks < 5000) {
        game->update(1.0 / 240);
        ++ticks;
        if (!game->attempt_ended) input::end_tick();
    }
    ASSERT_TRUE(game->attempt_ended);
    EXPECT_EQ(shake_seen, -1) << "nothing ran inside the tick";
    // The death tick already drew the first shake offset from the simulation generator.
    EXPECT_NE(rec().death_shake, (g21::camera_shake::Offset{0, 0}));
    game->report_attempt_end();
    EXPECT_TRUE(dead_in_tick);
    EXPECT_EQ(shake_seen, rec().death_shake[0] + rec().death_shake[1]);
    EXPECT_FALSE(game->attempt_ended);
    shake_seen = -1;
    game->report_attempt_end();  // once only
    EXPECT_EQ(shake_seen, -1);
}

}  // namespace qv::test
