// float_round runs for every wall vertex on every tick; the JSON reader for every pack file.
#include <benchmark/benchmark.h>

#include <string>

#include "compat/numeric.hpp"
#include "compat/json_parser.hpp"

namespace {

void BM_float_round(benchmark::State& state) {
    double x = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::compat::numeric::float_round(x));
        // The step is slightly above one, so the argument runs 0.1, 1.100000001, 2.100000002 and
        // so on: its whole and fractional parts both change between passes.
        x += 1.000000001;
    }
}
BENCHMARK(BM_float_round);

void BM_json_parse_pack_file(benchmark::State& state) {
    std::string text = "// level file\n{\n";
    for (int i = 0; i < 200; ++i) {
        text += "  \"key" + std::to_string(i) + "\": [1.5, -2e3, \"text \\u0041\", {\"n\": null, \"b\": true}], /* c */\n";
    }
    // Each generated entry ends in a comma, so this last key closes the object without a trailing
    // one.
    text += "  \"end\": 0\n}\n";
    for (auto _ : state) benchmark::DoNotOptimize(qv::compat::json_parser::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_json_parse_pack_file);

}  // namespace

BENCHMARK_MAIN();
