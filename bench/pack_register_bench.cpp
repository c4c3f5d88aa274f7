// The pack register of 200 generated 2.1 packs with 20 levels each: built cold, rebuilt after one
// changed level file, and mirrored into a second thread that asks for it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "args.hpp"
#include "asset_system.hpp"
#include "asset_system/loaders/utils.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "platform/filesystem.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "threadify.hpp"

namespace {

using qv::platform::Value;
namespace fs = std::filesystem;

// Both register benchmarks compare their result with pack_count * level_count = 200 * 20 = 4000
// levels, so changing either constant moves the files written and the expected total together.
constexpr int pack_count = 200;
constexpr int level_count = 20;

// Set once in main before generate() runs. Benchmarks edit files through this native path but name
// them to the asset system by the mounted one, "packs21/...".
std::string g_root;  // native folder mounted as "packs21"

std::string pack_name(int p) { return "pack" + std::to_string(p); }

// The temporary stream is closed at the end of its statement, so the whole file is written out
// before a caller reports the change.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Only the name carries the revision; the id stays the same, so a rewrite changes an existing
// level instead of adding one. level_json(0, 3, 2) gives id "level3", name "Level 3 r2" and
// menuPriority 3 % 5 = 3.
std::string level_json(int p, int l, int revision) {
    return R"({"id": "level)" + std::to_string(l) + R"(", "name": "Level )" + std::to_string(l) + " r" + std::to_string(revision) +
           R"(", "author": "bench", "description": "generated", "menuPriority": )" + std::to_string(l % 5) +
           R"(, "difficultyMults": [0.5, 1.5, 2], "musicId": "m", "styleId": "s", "luaFile": "Scripts/l.lua",
           "pack": )" + std::to_string(p) + "}";
}

void generate() {
    for (int p = 0; p < pack_count; ++p) {
        fs::path dir = fs::path(g_root) / pack_name(p);
        write(dir / "pack.json", R"({"disambiguator": "bench", "author": "qv", "name": "Pack )" + std::to_string(p) +
                                     R"(", "version": 1})");
        for (int l = 0; l < level_count; ++l) write(dir / "Levels" / ("level" + std::to_string(l) + ".json"), level_json(p, l, 0));
    }
}

// Blocks until the index has answered and hands back the first result, or a default Value when the
// answer is empty.
Value call(const std::string& op, qv::threadify::Values args) {
    auto r = qv::async::busy_await(qv::asset_system::index_proxy().call(op, std::move(args)));
    return r.empty() ? Value() : r[0];
}

// The awaited result is dropped here; registered_levels() and the checks read the register from
// this thread's mirror instead.
void request_register() {
    qv::async::busy_await(qv::asset_system::request(Value("pack_level_data"), "pack.load_register"));
}

// Counts over all packs the levels whose id is not "nullId", so an entry that merely exists under
// that id does not help reach 4000. A register that is not a table counts as 0.
std::size_t registered_levels() {
    const Value& reg = qv::asset_system::mirror().get(Value("pack_level_data"));
    std::size_t n = 0;
    if (!reg.is_table()) return 0;
    for (const Value& p : reg.as_table().array) {
        const Value& levels = p.get(Value("levels"));
        for (const Value& l : levels.as_table().array) n += l.get(Value("id")) != Value("nullId");
    }
    return n;
}

// Drops the register and, over the retention rounds, everything it was built from.
void drop_everything() {
    // Before the first build the mirror holds no register, so there is nothing to unload.
    if (qv::asset_system::mirror().get(Value("pack_level_data")).is_nil()) return;
    call("unload", {Value("pack_level_data")});
    for (int i = 0; i < 40; ++i) call("changed", {});
}

// Dropping happens with the clock paused, so only the rebuild is timed. The level count is checked
// once, on the register the last iteration left.
void BM_ColdRegister(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        drop_everything();
        state.ResumeTiming();
        request_register();
    }
    if (registered_levels() != static_cast<std::size_t>(pack_count * level_count)) state.SkipWithError("register incomplete");
    state.counters["levels"] = static_cast<double>(registered_levels());
}

void BM_OneChangedLevelFile(benchmark::State& state) {
    // Has to come before the level folders are renamed, since it may need to read all of them; it
    // is outside the timed loop.
    request_register();
    // The other packs' level files are taken away: a rebuild that read any of them again would
    // lose their levels.
    for (int p = 1; p < pack_count; ++p) fs::rename(fs::path(g_root) / pack_name(p) / "Levels", fs::path(g_root) / pack_name(p) / "Levels.away");
    // The generated files are revision 0 and the first write is revision 1, so every iteration
    // really changes the file; after 20 iterations the name is "Level 3 r20".
    int revision = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write(fs::path(g_root) / pack_name(0) / "Levels" / "level3.json", level_json(0, 3, ++revision));
        state.ResumeTiming();
        call("changed", {Value("packs21/" + pack_name(0) + "/Levels/level3.json")});
    }
    // Put back before any result is checked, so the later benchmark finds complete packs even when
    // this one reports an error.
    for (int p = 1; p < pack_count; ++p) fs::rename(fs::path(g_root) / pack_name(p) / "Levels.away", fs::path(g_root) / pack_name(p) / "Levels");
    const Value& reg = qv::asset_system::mirror().get(Value("pack_level_data"));
    bool changed = false;
    // Entry 1 has to be pack 0, the only pack rewritten: level3 of any other pack still reads
    // "Level 3 r0" and would leave changed false.
    for (const Value& l : reg.get(Value(1)).get(Value("levels")).as_table().array) {
        if (l.get(Value("id")) == Value("level3")) changed = l.get(Value("name")) == Value("Level 3 r" + std::to_string(revision));
    }
    if (!changed) state.SkipWithError("the change did not reach the register");
    else if (registered_levels() != static_cast<std::size_t>(pack_count * level_count)) state.SkipWithError("other packs were read again");
}

// A second thread asks for the register the index holds: the time until its mirror has it.
void BM_MirrorIntoSecondThread(benchmark::State& state) {
    // Builds the register up front, so the thread's request measures the handover and not a build.
    request_register();
    for (auto _ : state) {
        // -1 means no time yet; a measured duration is not negative, so the loop below can wait on
        // the sign.
        std::atomic<double> seconds{-1};
        auto thread = qv::platform::Thread::create("bench_client", [&](std::vector<Value>) {
            // Loading comes before the clock starts and is not part of the reported time.
            qv::asset_system::load();
            double start = qv::platform::timer::now();
            qv::async::busy_await(qv::asset_system::request(Value("pack_level_data"), "pack.load_register"));
            seconds = qv::platform::timer::now() - start;
        });
        thread->start({});
        // This thread keeps running its own updates while the other one waits for its answer. The
        // loop also waits for the thread to end, because the lambda refers to seconds on this
        // iteration's stack.
        while (seconds.load() < 0 || thread->is_running()) {
            qv::asset_system::run_main_thread_task();
            qv::asset_system::mirror_client::update();
            qv::threadify::update();
        }
        thread->join_ended();
        // Pairs with UseManualTime() at the registration: thread creation, loading and joining
        // stay out of the figure.
        state.SetIterationTime(seconds.load());
    }
}

}  // namespace

BENCHMARK(BM_ColdRegister)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneChangedLevelFile)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MirrorIntoSecondThread)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

int main(int argc, char** argv) {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    // Must precede the file system's init, so that a data folder taken from XDG_DATA_HOME lies in
    // the temporary home.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    g_root = home + "/packs";
    // The packs are on disk before the folder is mounted and the asset system loaded.
    generate();
    qv::platform::fs::mount(g_root, "packs21", true);
    qv::args::Args a;
    a.headless = a.is_main_headless = true;
    qv::args::set_main(a);
    qv::asset_system::load();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up leaves the exit code at 0.
    fs::remove_all(home, ec);
    return 0;
}
