// Headless re-simulation speed of the 2.1 game as a multiple of real time (ticks simulated per
// second / 240), through the game handler as `qvane --headless` runs it: a level that only
// ticks, script calls, walls, custom walls, a level with a busy script (a wall pattern every
// beat, custom walls turned every tick, onUpdate work: the target is 1,000 times real time on
// one core) and a stress level far beyond it; where the time of a tick goes (script calls,
// walls, collision, style); the example levels; and the peak memory of one headless
// re-simulation (a fresh `qvane --headless` process) and of twelve at once in one process.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "async.hpp"
#include "compat/game21.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/style.hpp"
#include "config.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "games.hpp"
#include "input.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"

namespace g21 = qv::compat::game21;
namespace gh = qv::game_handler;
using qv::platform::Value;

namespace {

std::string g_packs;     // native folder of the benchmark's packs folder
std::string g_examples;  // native folder of the example 2.1 packs
const char* const bench_pack = "bench_qv_bench_1";
const char* const level_names[] = {"empty", "script", "walls", "custom", "busy", "stress"};

void write(const std::string& rel, const std::string& text) {
    auto p = std::filesystem::path(g_packs) / "p21" / "bench" / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The player sits at angle 0 and never moves; walls come on the far sides only, custom walls
// circle outside the pivot, so every collision test runs and none kills.
void write_pack() {
    write("pack.json", R"({"disambiguator": "bench", "author": "qv", "name": "bench", "version": 1})");
    write("Music/m.json", R"({"id": "m", "segments": [{"time": 0}]})");
    write("Styles/s.json", R"({"id": "s", "hue_increment": 1, "pulse_increment": 0.01, "max_swap_time": 100,
        "main": {"dynamic": true, "value": [255, 0, 0, 255]},
        "colors": [{"dynamic": true, "value": [20, 20, 20, 255]}, {"dynamic": true, "offset": 1, "value": [30, 30, 30, 255]},
                   {"value": [40, 40, 40, 255]}, {"dynamic": true, "value": [50, 50, 50, 255]}]})");
    const std::string walls = R"(
        function onStep()
            for side = 2, 4 do w_wall(side, 30) end
            if u_rndInt(0, 1) == 0 then w_wallAcc(3, 20, 1, 0.02, 0.5, 2) end
            t_wait(15)
        end
    )";
    const std::string script = R"(
        acc = 0
        function onUpdate(ft)
            for i = 1, 20 do acc = (acc + math.sin(i * ft) * l_getSpeedMult()) % 1000 end
            if u_rndReal() < 0.01 then l_setPulseSpeed(1 + u_rndReal()) end
        end
    )";
    const std::string custom = R"(
        cws = {}
        t = 0
        function onLoad() for i = 1, 8 do cws[i] = cw_createDeadly() end end
        function onUpdate(ft)
            t = t + ft
            for i = 1, 8 do
                local a, r = t / 40 + i * 0.7, 600 + 100 * math.sin(t / 25 + i)
                cw_setVertexPos4(cws[i], r * math.cos(a), r * math.sin(a), (r + 40) * math.cos(a), (r + 40) * math.sin(a),
                    (r + 40) * math.cos(a + 0.3), (r + 40) * math.sin(a + 0.3), r * math.cos(a + 0.3), r * math.sin(a + 0.3))
            end
        end
    )";
    const std::string custom_and_script = R"(
        local custom_update = onUpdate
        acc = 0
        function onUpdate(ft)
            custom_update(ft)
            for i = 1, 20 do acc = (acc + math.sin(i * ft) * l_getSpeedMult()) % 1000 end
        end
    )";
    // What the issue of a level with a busy script means here: a pattern of walls on every beat
    // (150 a minute: 24 frames), four custom walls turned around the centre every tick, and
    // some work of the level's own in onUpdate.
    const std::string busy = R"(
        function onInit() l_setIncTime(10000) l_setRotationSpeed(0.3) l_setBeatPulseMax(10) l_setBeatPulseDelayMax(24) end
        function onStep()
            for side = 2, 4 do w_wall(side, 30) end
            if u_rndInt(0, 1) == 0 then w_wallAcc(3, 20, 1, 0.02, 0.5, 2) end
            t_wait(24)
        end
        cws = {}
        t = 0
        function onLoad() for i = 1, 4 do cws[i] = cw_createDeadly() end end
        function onUpdate(ft)
            t = t + ft
            for i = 1, 4 do
                local a, r = t / 40 + i * 1.5, 650
                local c0, s0, c1, s1 = math.cos(a), math.sin(a), math.cos(a + 0.3), math.sin(a + 0.3)
                cw_setVertexPos4(cws[i], r * c0, r * s0, (r + 40) * c0, (r + 40) * s0, (r + 40) * c1, (r + 40) * s1, r * c1, r * s1)
            end
            if l_getSpeedMult() > 2 then l_setSpeedMult(2) end
            pulse = (pulse or 0) + ft * l_getRotationSpeed()
        end
    )";
    // Far beyond that: walls four times a beat, eight custom walls reshaped with nine
    // trigonometric calls each, forty more calls of math.sin and of the level in onUpdate.
    const std::string stress = walls + custom + custom_and_script +
                               "function onInit() l_setIncTime(10000) l_setRotationSpeed(0.3) l_setBeatPulseMax(10) l_setBeatPulseDelayMax(20) end";
    const std::string code[] = {"", script, walls, custom, busy, stress};
    for (std::size_t i = 0; i < std::size(level_names); ++i) {
        const std::string id = level_names[i];
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"musicId\": \"m\", \"styleId\": \"s\", \"luaFile\": \"Scripts/" +
                                            id + ".lua\", \"difficultyMults\": [1]}");
        // No increments: the pauses for side changes would make the work depend on the run's length.
        write("Scripts/" + id + ".lua", "function onInit() l_setIncTime(10000) end\n" + code[i]);
    }
}

const char* level_name(int i) { return level_names[i]; }

// A replay without inputs: the player never moves.
std::string replay_of(const std::string& pack_id, const std::string& level) {
    gh::replay::Replay r;
    Value config = Value::table();
    for (const auto& [name, value] : qv::config::get_all(Value(21))) config.set(Value(name), value);
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    r.set_game_data(21, config, true, "bench", pack_id, level, options);
    r.data.get("seeds").as_table().push_back(Value(777.0));
    r.data.get("seeds").as_table().push_back(Value(777.0));
    return r.get_compressed();
}

// A headless re-simulation of a benchmark level started through the game handler, as
// `qvane --headless` runs it (the input gate answering from a replay), past its start with
// walls in flight; ended with the scope.
class BenchRun {
public:
    explicit BenchRun(const char* level) : scope_(ctx_) {
        gh::load();
        auto replay = std::make_shared<gh::replay::Replay>(gh::replay::Replay::new_from_data(replay_of(bench_pack, level)));
        qv::async::busy_await(gh::replay_start(replay));
        game = std::dynamic_pointer_cast<g21::Game>(gh::current_game());
        for (int i = 0; i < 2400; ++i) gh::update(false);
    }
    ~BenchRun() {
        game.reset();  // before the context it lives in
        gh::stop();
        g21::lua_runtime::shutdown();
    }
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    std::shared_ptr<g21::Game> game;

private:
    qv::Context ctx_;
    qv::Context::Scope scope_;
};

void BM_ResimulationTick(benchmark::State& state) {
    const char* level = level_name(static_cast<int>(state.range(0)));
    BenchRun run(level);
    for (auto _ : state) gh::update(false);
    if (!gh::is_running() || gh::is_dead()) state.SkipWithError("the game ended");
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240,
                                                      benchmark::Counter::kIsRate);
    state.counters["walls"] = static_cast<double>(run.game->record().walls.iter().size());
    state.SetLabel(level);
}
BENCHMARK(BM_ResimulationTick)
    ->DenseRange(0, std::size(level_names) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

// Where the time of a tick goes, as shares of the ticks' time: script calls (with the host
// functions they call), moving the walls, the collision tests, the style, and the rest. The
// clocks cost time of their own, so this run is apart from the speed runs above.
void BM_TickStages(benchmark::State& state) {
    const char* level = level_name(static_cast<int>(state.range(0)));
    BenchRun run(level);
    auto& t = run.game->stage_times;
    t = {};
    t.on = true;
    g21::lua_runtime::set_call_timing(true);
    for (auto _ : state) gh::update(false);
    const double script = g21::lua_runtime::call_seconds();
    auto share = [&](double x) { return 100 * x / t.total; };
    state.counters["script_pct"] = share(script);
    state.counters["walls_pct"] = share(t.walls);
    state.counters["collision_pct"] = share(t.collision);
    state.counters["style_pct"] = share(t.style);
    state.counters["other_pct"] = share(t.total - script - t.walls - t.collision - t.style);
    state.SetLabel(level);
}
BENCHMARK(BM_TickStages)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

// Ticks of the example levels. Walls pass through the player (as in a menu preview), so the
// level runs on for as long as the benchmark needs; everything else of the tick runs.
void BM_ExampleLevelTick(benchmark::State& state) {
    static const std::pair<const char*, const char*> levels[] = {
        {"qvexamples_Quorvane_examples_Core_Patterns_1", "drill"},
        {"qvexamples_Quorvane_examples_Showcase_2", "echo"},
        {"qvexamples_Quorvane_examples_Showcase_2", "glow"},
        {"qvexamples_Quorvane_examples_Showcase_2", "orbit"},
    };
    const auto& [pack_id, level] = levels[state.range(0)];
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    qv::platform::fs::mount(g_examples, "packs21");
    g21::full_pack::set_source(g21::full_pack::folder_source("packs21/"));
    g21::Game game;
    game.preview_mode = true;
    qv::async::await(game.init());
    qv::async::await(game.start(pack_id, level, Value::table()));
    for (auto _ : state) game.update(1.0 / 240);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240,
                                                      benchmark::Counter::kIsRate);
    state.SetLabel(level);
    g21::lua_runtime::shutdown();
    qv::platform::fs::unmount(g_examples);
}
// A hundred seconds each: the examples speed up with every increment, without end.
BENCHMARK(BM_ExampleLevelTick)
    ->DenseRange(0, 3)
    ->Iterations(24000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

// The style's share of every tick: colours, then the hue and pulse cycle.
void BM_StyleTick(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    auto pack = g21::full_pack::load_folder("packs21/bench/");
    g21::style::Style style;
    style.select(pack->styles.at("s"), true);
    for (auto _ : state) {
        style.compute_colors();
        style.update(0.25, 1);
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StyleTick);

std::string executable_folder() { return qv::platform::fs::base_directory(); }

// Peak memory of a fresh headless process re-simulating one example level.
void BM_PeakMemoryOneProcess(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    const std::string path = g_packs + "/drill.qvr";
    std::ofstream(path, std::ios::binary) << replay_of("qvexamples_Quorvane_examples_Core_Patterns_1", "drill");
    const std::string exe = executable_folder() + "../qvane";
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", g_packs.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            execl(exe.c_str(), exe.c_str(), "--headless", path.c_str(), "--mount-pack-folder", "21", g_examples.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the headless run failed");
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK(BM_PeakMemoryOneProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// Growth of this process's peak memory while twelve threads re-simulate at once.
void BM_PeakMemoryTwelveThreads(benchmark::State& state) {
    const std::string drill = replay_of("qvexamples_Quorvane_examples_Core_Patterns_1", "drill");
    const std::string echo = replay_of("qvexamples_Quorvane_examples_Showcase_2", "echo");
    qv::platform::fs::mount(g_examples, "packs21");
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::vector<std::thread> threads;
        for (int i = 0; i < 12; ++i) {
            threads.emplace_back([&, i] {
                qv::Context ctx;
                qv::Context::Scope scope(ctx);
                gh::load();
                auto replay = std::make_shared<gh::replay::Replay>(gh::replay::Replay::new_from_data(i % 2 ? drill : echo));
                qv::async::busy_await(gh::replay_start(replay));
                gh::run_until_death();
                g21::lua_runtime::shutdown();
            });
        }
        for (auto& t : threads) t.join();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        state.counters["process_peak_MB"] = static_cast<double>(after.ru_maxrss) / 1024;
        state.counters["growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024;
    }
    qv::platform::fs::unmount(g_examples);
}
BENCHMARK(BM_PeakMemoryTwelveThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    g_packs = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", g_packs.c_str(), 1);
    qv::platform::fs::init(argc > 0 ? argv[0] : nullptr);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    qv::games::define_builtin();
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    g_examples = std::filesystem::weakly_canonical(src ? std::string(src) + "/examples/packs21"
                                                       : executable_folder() + "../../examples/packs21")
                     .string();
    write_pack();
    qv::platform::fs::mount(g_packs + "/p21", "packs21");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qv::platform::fs::unmount(g_packs + "/p21");
    qv::platform::fs::deinit();
    std::filesystem::remove_all(g_packs);
    return 0;
}
