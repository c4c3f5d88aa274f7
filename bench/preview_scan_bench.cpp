// The level-script scan of the pack preview on hostile scripts: megabytes of `onInit` callbacks
// with no call to find (each start must not search the rest of the text again), and the same
// with a call at the very end. Reports the bytes scanned per second.
#include <benchmark/benchmark.h>

#include <string>

#include "asset_system/loaders/pack/preview.hpp"

namespace {

namespace preview = qv::asset_system::loaders::pack::preview;

std::string callbacks(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "function onInit() l_setSpeedMult(1) end\nfunction onInit";
    return s;
}

void BM_CallbacksWithoutCall(benchmark::State& state) {
    std::string script = callbacks(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(preview::scan_script(script));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}

void BM_CallbacksWithCallAtTheEnd(benchmark::State& state) {
    std::string script = callbacks(static_cast<std::size_t>(state.range(0)) << 20) + "() l_setSides(5) end";
    for (auto _ : state) benchmark::DoNotOptimize(preview::scan_script(script));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}

}  // namespace

BENCHMARK(BM_CallbacksWithoutCall)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbacksWithCallAtTheEnd)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
