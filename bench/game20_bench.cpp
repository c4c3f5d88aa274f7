// Headless re-simulation speed of the 2.0 game as a multiple of real time (ticks simulated per
// second / 120), through the game handler as `qvane --headless` runs it: a level that only
// ticks, a wall pattern on every beat, and a level with a busy script (patterns of every kind
// of wall, messages, onUpdate work: the target is 1,000 times real time on one core); the
// example levels; and the peak memory of one headless re-simulation (a fresh `qvane --headless`
// process).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "async.hpp"
#include "compat/game20.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "config.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"

namespace g20 = qv::compat::game20;
namespace gh = qv::game_handler;
using qv::platform::Value;

namespace {

std::string g_packs;     // native folder of the benchmark's packs folder
std::string g_examples;  // native folder of the example 2.0 packs
const char* const bench_pack = "bench20";
const char* const level_names[] = {"empty", "walls", "busy"};

void write(const std::string& rel, const std::string& text) {
    auto p = std::filesystem::path(g_packs) / "p20" / bench_pack / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The player sits at angle 0 and never moves; walls come on the far sides only, so every
// collision test runs and none kills.
void write_pack() {
    write("pack.json", R"({"name": "bench", "author": "qv", "version": 1})");
    write("Music/m.json", R"({"id": "m", "segments": [{"time": 0}]})");
    write("Styles/s.json", R"({"id": "s", "hue_increment": 1, "pulse_min": 0, "pulse_max": 1, "pulse_increment": 0.01,
        "main": {"dynamic": true, "main": true},
        "colors": [{"dynamic": true, "dynamic_darkness": 4}, {"value": [40, 40, 40, 255]}, {"dynamic": true, "hue_shift": 30}]})");
    const std::string walls = R"(
        function onStep()
            for side = 2, 4 do w_wall(side, 30) end
            t_wait(24)
        end
    )";
    const std::string busy = R"(
        function onInit()
            l_setRotationSpeed(0.3) l_setBeatPulseMax(10) l_setBeatPulseDelayMax(24) l_setPulseMin(70)
            l_setPulseMax(80) l_setPulseSpeed(1) l_setPulseSpeedR(1)
        end
        local n = 0
        function onStep()
            n = n + 1
            for side = 2, 4 do w_wall(side, 30) end
            w_wallAcc(3, 20, 1, 0.02, 0.5, 2)
            w_wallHModCurveData(20, 3, 20, 0.2, 0.01, -1, 1, true)
            w_wallHModSpeedData(40, 2, 20, 1.2, 0.03, 0.5, 2, true)
            if n % 10 == 0 then m_messageAddImportant("step " .. n, 30) end
            t_wait(24 * u_getDelayMultDM())
        end
        acc = 0
        function onUpdate(ft)
            for i = 1, 10 do acc = (acc + math.sin(i * ft) * l_getSpeedMult()) % 1000 end
            if u_isFastSpinning() then acc = acc + 1 end
        end
    )";
    const std::string code[] = {"", walls, busy};
    for (std::size_t i = 0; i < std::size(level_names); ++i) {
        const std::string id = level_names[i];
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"musicId\": \"m\", \"styleId\": \"s\", \"luaFile\": \"Scripts/" +
                                            id + ".lua\"}");
        // No increments: the pauses for side changes would make the work depend on the run's length.
        write("Scripts/" + id + ".lua", "function onInit() end\n" + code[i] + "\nlocal init = onInit\nfunction onInit() init() l_setIncEnabled(false) end");
    }
}

// A replay without inputs: the player never moves.
std::string replay_of(const std::string& pack_id, const std::string& level) {
    gh::replay::Replay r;
    Value config = Value::table();
    for (const auto& [name, value] : qv::config::get_all(Value(20))) config.set(Value(name), value);
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    r.set_game_data(20, config, true, "bench", pack_id, level, options);
    const Value seed(777.0);
    r.data.get("seeds").as_table().array.push_back(seed);
    return r.get_compressed();
}

// A headless re-simulation of a benchmark level started through the game handler, past its
// start with walls in flight; ended with the scope.
class BenchRun {
public:
    explicit BenchRun(const char* level) : scope_(ctx_) {
        gh::load();
        auto replay = std::make_shared<gh::replay::Replay>(gh::replay::Replay::new_from_data(replay_of(bench_pack, level)));
        qv::async::busy_await(gh::replay_start(replay));
        game = std::dynamic_pointer_cast<g20::Game>(gh::current_game());
        for (int i = 0; i < 1200; ++i) gh::update(false);
    }
    ~BenchRun() {
        game.reset();
        gh::stop();
        qv::compat::game21::lua_runtime::shutdown();
    }
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    std::shared_ptr<g20::Game> game;

private:
    qv::Context ctx_;
    qv::Context::Scope scope_;
};

void BM_ResimulationTick(benchmark::State& state) {
    const char* level = level_names[state.range(0)];
    BenchRun run(level);
    for (auto _ : state) gh::update(false);
    if (!gh::is_running() || gh::is_dead()) state.SkipWithError("the game ended");
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 120,
                                                      benchmark::Counter::kIsRate);
    state.counters["walls"] = static_cast<double>(run.game->record().walls.entities.size());
    state.SetLabel(level);
}
BENCHMARK(BM_ResimulationTick)
    ->DenseRange(0, std::size(level_names) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

// Ticks of the example levels in preview mode: walls pass through the player, so the level runs
// on for as long as the benchmark needs; everything else of the tick runs.
void BM_ExampleLevelTick(benchmark::State& state) {
    static const char* const levels[] = {"spiral", "swap_dance", "accelerate"};
    const char* level = levels[state.range(0)];
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    qv::platform::fs::mount(g_examples, "packs20");
    g20::Game game;
    game.preview_mode = true;
    qv::async::busy_await(game.init());
    qv::async::busy_await(game.start("qv_basics20", level, Value::table()));
    for (auto _ : state) game.update(1.0 / 120);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 120,
                                                      benchmark::Counter::kIsRate);
    state.SetLabel(level);
    qv::compat::game21::lua_runtime::shutdown();
    qv::platform::fs::unmount(g_examples);
}
// A hundred seconds each.
BENCHMARK(BM_ExampleLevelTick)
    ->DenseRange(0, 2)
    ->Iterations(12000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

std::string executable_folder() { return qv::platform::fs::base_directory(); }

// Peak memory of a fresh headless process re-simulating one example level.
void BM_PeakMemoryOneProcess(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    const std::string path = g_packs + "/spiral.qvr";
    std::ofstream(path, std::ios::binary) << replay_of("qv_basics20", "spiral");
    const std::string exe = executable_folder() + "../qvane";
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", g_packs.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            execl(exe.c_str(), exe.c_str(), "--headless", path.c_str(), "--mount-pack-folder", "20", g_examples.c_str(),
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

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/qvbench20-XXXXXX";
    g_packs = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", g_packs.c_str(), 1);
    qv::platform::fs::init(argc > 0 ? argv[0] : nullptr);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    g_examples = std::filesystem::weakly_canonical(src ? std::string(src) + "/examples/packs20"
                                                       : executable_folder() + "../../examples/packs20")
                     .string();
    write_pack();
    qv::platform::fs::mount(g_packs + "/p20", "packs20");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qv::platform::fs::unmount(g_packs + "/p20");
    qv::platform::fs::deinit();
    std::filesystem::remove_all(g_packs);
    return 0;
}
