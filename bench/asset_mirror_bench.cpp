// The asset index and its mirrors: small keyed assets requested and mirrored into four threads,
// and a large table asset whose reload changes one field while four threads hold it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asset_system.hpp"
#include "asset_system/index.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "platform/filesystem.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "threadify.hpp"

namespace {

using qv::platform::Value;
namespace asset_system = qv::asset_system;
namespace mirror_client = qv::asset_system::mirror_client;

constexpr int thread_count = 4;
constexpr int small_assets = 1000;

// A thread that takes up the asset system and runs one job at a time, applying its mirror
// updates whenever it has nothing else to do.
class Client {
public:
    Client() {
        thread_ = qv::platform::Thread::create("bench_client", [this](std::vector<Value>) {
            asset_system::load();
            while (!stop_) {
                std::function<void()> job;
                {
                    std::lock_guard lock(mutex_);
                    job = std::move(job_);
                    job_ = nullptr;
                }
                if (job) {
                    job();
                    bytes_ = mirror_client::bytes_received();
                    done_ = true;
                    continue;
                }
                mirror_client::update();
                qv::threadify::update();
                qv::platform::timer::sleep(0.0005);
            }
        });
        thread_->start({});
    }
    ~Client() {
        stop_ = true;
        // The test thread pumps while it waits, as the main thread must.
        while (thread_->is_running()) pass();
        thread_->join_ended();
    }
    void post(std::function<void()> f) {
        done_ = false;
        std::lock_guard lock(mutex_);
        job_ = std::move(f);
    }
    bool done() const { return done_; }
    std::uint64_t bytes() const { return bytes_; }

    static void pass() {
        mirror_client::update();
        qv::threadify::update();
        qv::platform::timer::sleep(0.0005);
    }

private:
    std::shared_ptr<qv::platform::Thread> thread_;
    std::mutex mutex_;
    std::function<void()> job_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{true};
    std::atomic<std::uint64_t> bytes_{0};
};

void wait_all(std::vector<std::unique_ptr<Client>>& clients) {
    for (;;) {
        bool all = true;
        for (auto& c : clients) all = all && c->done();
        if (all) return;
        Client::pass();
    }
}

std::uint64_t total_bytes(std::vector<std::unique_ptr<Client>>& clients) {
    std::uint64_t n = 0;
    for (auto& c : clients) n += c->bytes();
    return n;
}

void register_loaders() {
    asset_system::index::register_loader("bench_small", 1, [](const std::vector<Value>& a) {
        Value t = Value::table();
        t.set(Value("id"), a.at(0));
        t.set(Value("name"), Value("small asset"));
        t.set(Value("speed"), Value(1.5));
        return t;
    });
}

// Each of the four threads requests the same 1,000 new keyed assets: the first request of each
// loads it, every request sends the whole (small) value to its thread alone.
void BM_SmallAssetsIntoFourThreads(benchmark::State& state) {
    asset_system::load();
    register_loaders();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < thread_count; ++i) clients.push_back(std::make_unique<Client>());
    static int round = 0;
    std::uint64_t bytes_before = total_bytes(clients);
    std::int64_t mirrored = 0;
    for (auto _ : state) {
        int base = (round++) * small_assets;
        for (auto& c : clients) {
            c->post([base] {
                std::vector<qv::async::promise> pending;
                pending.reserve(small_assets);
                for (int i = 0; i < small_assets; ++i) {
                    pending.push_back(asset_system::request(Value("small_" + std::to_string(base + i)), "bench_small", {Value(base + i)}));
                }
                // Applying updates as fast as they come: the figure is the index's and the
                // mirrors' own cost, not the 10 ms pace of a waiting thread.
                for (auto& p : pending) {
                    while (!p.executed()) {
                        mirror_client::update();
                        qv::threadify::update();
                        std::this_thread::yield();
                    }
                }
            });
        }
        wait_all(clients);
        mirrored += static_cast<std::int64_t>(small_assets) * thread_count;
    }
    state.SetItemsProcessed(state.iterations() * small_assets);
    state.counters["assets_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * small_assets), benchmark::Counter::kIsRate);
    state.counters["bytes_per_mirrored_asset"] = static_cast<double>(total_bytes(clients) - bytes_before) / static_cast<double>(mirrored);
}

// A large table asset (a pack's size) held by four threads; each reload changes one field.
void BM_ReloadOfLargeAssetIntoFourThreads(benchmark::State& state) {
    asset_system::load();
    auto version = std::make_shared<std::atomic<int>>(0);
    const int entries = static_cast<int>(state.range(0));
    asset_system::index::register_loader("bench_large", 0, [version, entries](const std::vector<Value>&) {
        Value levels = Value::table();
        for (int i = 0; i < entries; ++i) {
            Value level = Value::table();
            level.set(Value("id"), Value("level_" + std::to_string(i)));
            level.set(Value("difficulty"), Value(i * 0.5));
            levels.as_table().push_back(level);
        }
        Value t = Value::table();
        t.set(Value("levels"), levels);
        t.set(Value("version"), Value(version->load()));
        return t;
    });
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < thread_count; ++i) clients.push_back(std::make_unique<Client>());
    for (auto& c : clients) c->post([] { qv::async::busy_await(asset_system::request(Value("large"), "bench_large")); });
    wait_all(clients);
    std::uint64_t whole = total_bytes(clients) / thread_count;
    std::uint64_t before = total_bytes(clients);
    for (auto _ : state) {
        ++*version;
        qv::async::busy_await(asset_system::index_proxy().call("reload", {Value("large")}));
    }
    // Every reload's notifications were taken before the reload answered.
    for (auto& c : clients) c->post([] {});
    wait_all(clients);
    state.counters["asset_bytes"] = static_cast<double>(whole);
    state.counters["bytes_per_thread_per_update"] =
        static_cast<double>(total_bytes(clients) - before) / static_cast<double>(state.iterations() * thread_count);
    for (auto& c : clients) c->post([] { mirror_client::update(); });
    wait_all(clients);
    qv::async::busy_await(asset_system::index_proxy().call("unload", {Value("large")}));
    (void)clients;
}

}  // namespace

BENCHMARK(BM_SmallAssetsIntoFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadOfLargeAssetIntoFourThreads)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // A save directory of its own, under the identity whose log lines are silent.
    auto dir = std::filesystem::temp_directory_path() / ("qvbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvtest");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qv::platform::fs::deinit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
