// Round trips to a worker module: one call, then its answer delivered to the caller.
#include <benchmark/benchmark.h>

#include <thread>

#include "async.hpp"
#include "threadify.hpp"

namespace {

void define_echo() {
    static const bool defined = [] {
        qv::threadify::define("bench.echo", [] {
            qv::threadify::Module m;
            m.operations["echo"] = [](qv::threadify::Args a) { return a.at(0); };
            return m;
        });
        return true;
    }();
    (void)defined;
}

// The caller polls its answers without sleeping, so the figure is the worker's own latency.
void BM_RoundTrip(benchmark::State& state) {
    define_echo();
    auto proxy = qv::threadify::require("bench.echo");
    double n = 0;
    for (auto _ : state) {
        qv::async::promise p = proxy.call("echo", {qv::platform::Value(n++)});
        while (!p.executed()) {
            qv::threadify::update();
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RoundTrip)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
