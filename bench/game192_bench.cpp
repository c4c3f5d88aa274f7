// Headless re-simulation speed of the 1.92 game as a multiple of real time (the sum of the tick
// lengths simulated per second of work, at the emulated tick rate of up to 960 ticks a second;
// the target is 1,000 times real time on one core): the example levels in preview mode, where
// walls never kill, so each runs as long as the benchmark needs; and the peak memory of a fresh
// `qvane --headless` process re-simulating an example level.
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
#include "compat/game192.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "config.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"

namespace g192 = qv::compat::game192;
namespace gh = qv::game_handler;
using qv::platform::Value;

namespace {

std::string g_tmp;       // the benchmark's save directory
std::string g_examples;  // native folder of the example 1.92 packs

void BM_ExampleLevelTick(benchmark::State& state) {
    static const char* const levels[] = {"first_steps", "event_driven", "bonus"};
    const char* level = levels[state.range(0)];
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    qv::platform::fs::mount(g_examples, "packs192");
    g192::Game game;
    game.preview_mode = true;
    qv::async::busy_await(game.init());
    qv::async::busy_await(game.start("qv_basics192", level, Value::table()));
    double simulated = 0;
    for (auto _ : state) {
        const double dt = 1 / game.tickrate;
        game.update(dt);
        simulated += dt;
        if (!game.running) {
            state.SkipWithError("the game stopped");
            break;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["walls"] = game.record().walls.size();
    state.SetLabel(level);
    qv::compat::game21::lua_runtime::shutdown();
    qv::platform::fs::unmount(g_examples);
}
// About a minute of game time each.
BENCHMARK(BM_ExampleLevelTick)
    ->DenseRange(0, 2)
    ->Iterations(40000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

// A replay without inputs: the player never moves.
std::string replay_of(const std::string& pack_id, const std::string& level) {
    gh::replay::Replay r;
    Value config = Value::table();
    for (const auto& [name, value] : qv::config::get_all(Value(192))) config.set(Value(name), value);
    Value options = Value::table();
    options.set("difficulty_mult", Value(1.0));
    r.set_game_data(192, config, true, "bench", pack_id, level, options);
    r.data.get("seeds").as_table().array.push_back(Value(777.0));
    return r.get_compressed();
}

std::string executable_folder() { return qv::platform::fs::base_directory(); }

void BM_PeakMemoryOneProcess(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    const std::string path = g_tmp + "/first_steps.qvr";
    std::ofstream(path, std::ios::binary) << replay_of("qv_basics192", "first_steps");
    const std::string exe = executable_folder() + "../qvane";
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", g_tmp.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            execl(exe.c_str(), exe.c_str(), "--headless", path.c_str(), "--mount-pack-folder", "192", g_examples.c_str(),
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
    char tmpl[] = "/tmp/qvbench192-XXXXXX";
    g_tmp = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", g_tmp.c_str(), 1);
    qv::platform::fs::init(argc > 0 ? argv[0] : nullptr);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    g_examples = std::filesystem::weakly_canonical(src ? std::string(src) + "/examples/packs192"
                                                       : executable_folder() + "../../examples/packs192")
                     .string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qv::platform::fs::deinit();
    std::filesystem::remove_all(g_tmp);
    return 0;
}
