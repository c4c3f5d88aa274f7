// Headless re-simulation speed of the 1.92 game as a multiple of real time (the sum of the tick
// lengths simulated per second of work, at the emulated tick rate of up to 960 ticks a second;
// the target is 1,000 times real time on one core): the example levels in preview mode, where
// walls never kill, so each runs as long as the benchmark needs; and the peak memory of a fresh
// `qvane --headless` process re-simulating an example level.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "compat/game192.hpp"
#include "context.hpp"
#include "support/game_bench.hpp"

namespace g192 = qv::compat::game192;

namespace {

std::string g_tmp;       // the benchmark's save directory
// Each level's best multiple of real time over its repetitions (the one least disturbed by other
// work on the machine), on this thread's CPU time.
double g_best[3] = {};

std::string g_examples;  // native folder of the example 1.92 packs

void BM_ExampleLevelTick(benchmark::State& state) {
    static const char* const levels[] = {"first_steps", "event_driven", "bonus"};
    const char* level = levels[state.range(0)];
    // Seeds fixed: the start's, then Event Driven's level change.
    qv::bench::ExampleRun<g192::Game> run(g_examples, "packs192", "qv_basics192", level, {777.0, 778.0});
    const double rate = qv::bench::time_ticks(state, run.game);
    g_best[state.range(0)] = std::max(g_best[state.range(0)], rate);
    state.counters["walls"] = run.game.record().walls.size();
    // The state the ticks ended in: equal before and after a change that must not alter them.
    char label[64];
    std::snprintf(label, sizeof label, "%s digest %016llx", level,
                  static_cast<unsigned long long>((1469598103934665603ull ^ run.game.digest()) * 1099511628211ull));
    state.SetLabel(label);
}
// About a minute of game time each.
BENCHMARK(BM_ExampleLevelTick)
    ->DenseRange(0, 2)
    ->Iterations(40000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void BM_PeakMemoryOneProcess(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    const std::string path = g_tmp + "/first_steps.qvr";
    std::ofstream(path, std::ios::binary) << qv::bench::replay_of(192, "qv_basics192", "first_steps");
    qv::bench::peak_memory_of_headless(state, "192", path, g_examples, g_tmp);
}
BENCHMARK(BM_PeakMemoryOneProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qv::bench::Session session(argc, argv, "qvbench192");
    g_tmp = session.dir;
    g_examples = qv::bench::examples_folder("192");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double slowest = *std::min_element(std::begin(g_best), std::end(g_best));
    if (slowest > 0) {
        std::printf("1.92 re-simulation, best of its runs: First Steps %.0fx, Event Driven %.0fx, Bonus Round %.0fx real time\n",
                    g_best[0], g_best[1], g_best[2]);
        std::printf("1.92 re-simulation: %.0fx real time at the slowest example level, best of its runs (target at least 1000x)%s\n",
                    slowest, slowest >= 1000 ? "" : ": below the target");
    }
    benchmark::Shutdown();
    return 0;
}
