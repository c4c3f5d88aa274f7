// Costs of the per-tick input path and of the replay codec.
#include <benchmark/benchmark.h>

#include <map>

#include "context.hpp"
#include "input.hpp"
#include "replay.hpp"

using qv::replay::Replay;
using qv::platform::Value;

namespace {

// Static because sources() hands out pointers into this map; they stay valid for the whole run.
const std::map<std::string, std::vector<qv::input::Binding>>& settings() {
    static const std::map<std::string, std::vector<qv::input::Binding>> s{
        {"left", {{"keyboard", {"left", "a"}}, {"mouse", {"1"}}}},
        {"right", {{"keyboard", {"right", "d"}}, {"mouse", {"2"}}}},
        {"focus", {{"keyboard", {"lshift", "rshift"}}}},
        {"swap", {{"keyboard", {"space"}}, {"mouse", {"3"}}}},
    };
    return s;
}

// Keeps the pointer, not the value: the caller advances its own counter to move the simulated keys
// on, and that counter must outlive every use of the sources. A name without bindings yields
// nullptr.
qv::input::Sources sources(const std::uint64_t* tick) {
    qv::input::Sources s;
    s.bindings = [](const std::string& name) -> const std::vector<qv::input::Binding>* {
        auto it = settings().find(name);
        return it == settings().end() ? nullptr : &it->second;
    };
    // Each id is down for 37 ticks, then up for 74, with a phase set by its length. At tick 74,
    // "a" gives (2 + 1) % 3 = 0 and is down; at tick 37 it gives 2 and is up, while "space" gives
    // (1 + 5) % 3 = 0 and is down. No randomness, so each recording of the same length sees the
    // same keys.
    s.is_down = [tick](const std::string& scheme, const std::string& id) { return (*tick / 37 + id.size()) % 3 == 0; };
    return s;
}

// Records in a context of its own, which ends on return, so callers can set up theirs
// independently. Returns a copy of the replay.
Replay recorded(int ticks) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    std::uint64_t tick = 0;
    qv::input::set_sources(sources(&tick));
    auto r = std::make_shared<Replay>();
    r->set_game_data(21, Value::table(), true, "me", "pack", "level", Value::table());
    qv::input::set_replay(r);
    qv::input::record_start();
    // Starts at 1 and includes the last tick, so exactly `ticks` updates run, each followed by the
    // four reads.
    for (tick = 1; tick <= static_cast<std::uint64_t>(ticks); ++tick) {
        qv::input::update();
        for (const char* in : {"left", "right", "focus", "swap"}) qv::input::get(in, false);
    }
    return *r;
}

}  // namespace

// One tick of a 2.1 game while recording: update and its four inputs.
static void BM_RecordTick(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    std::uint64_t tick = 0;
    qv::input::set_sources(sources(&tick));
    auto r = std::make_shared<Replay>();
    qv::input::set_replay(r);
    qv::input::record_start();
    for (auto _ : state) {
        ++tick;
        qv::input::update();
        for (const char* in : {"left", "right", "focus", "swap"}) benchmark::DoNotOptimize(qv::input::get(in, false));
    }
}
BENCHMARK(BM_RecordTick);

static void BM_ReplayTick(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    // Stays 0 in this benchmark: the simulated keys never change, so changing inputs can only come
    // from the recording.
    std::uint64_t tick = 0;
    qv::input::set_sources(sources(&tick));
    // 240 * 60 = 14400 ticks, a minute at 240 ticks a second.
    auto r = std::make_shared<Replay>(recorded(240 * 60));
    qv::input::set_replay(r);
    qv::input::replay_start();
    for (auto _ : state) {
        // The benchmark may run more iterations than the recording has ticks, so it starts over at
        // the end; that restart is part of the timed work.
        if (qv::input::is_done_replaying()) qv::input::replay_start();
        qv::input::update();
        for (const char* in : {"left", "right", "focus", "swap"}) benchmark::DoNotOptimize(qv::input::get(in, false));
    }
}
BENCHMARK(BM_ReplayTick);

// A minute of 2.1 play, encoded and compressed, then decoded.
static void BM_EncodeMinute(benchmark::State& state) {
    // Recorded once outside the loop, so only encoding and compressing are timed.
    Replay r = recorded(240 * 60);
    for (auto _ : state) benchmark::DoNotOptimize(r.get_compressed());
}
BENCHMARK(BM_EncodeMinute)->Unit(benchmark::kMillisecond);

// The loop decodes the same bytes each time; releasing the decoded result falls inside the timing
// too.
static void BM_DecodeMinute(benchmark::State& state) {
    std::string bytes = recorded(240 * 60).get_compressed();
    for (auto _ : state) benchmark::DoNotOptimize(Replay::new_from_data(bytes));
}
BENCHMARK(BM_DecodeMinute)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
