// Replay verifications per second with 1 and 12 verification threads in one process, fed
// through "game_commands" as the server and the extraction feed them: a recorded attempt on the
// example level "drill" (its ticks simulated as fast as the game can, no drawing), reported also
// per 60 s of game time. Target: 12 threads reach at least 0.7 x min(12, cores) times the
// throughput of one.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "games.hpp"
#include "platform/baseline_math.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "server/database.hpp"
#include "server/game.hpp"
#include "server/game_thread.hpp"

namespace gt = qv::server::game_thread;
using qv::platform::Value;

namespace {

std::string executable_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

Value command(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

int next_id = 0;

// Seconds for `count` verifications spread over the running threads.
double verify(const std::string& bytes, double real_time, int count) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        int id = next_id++;
        ids.push_back(id);
        qv::server::game::push_command(command({Value("verify_replay"), Value(bytes), Value(real_time), Value("0"),
                                                Value(static_cast<double>(id))}));
    }
    auto start = std::chrono::steady_clock::now();
    for (int id : ids) {
        auto v = qv::platform::get_channel("verification_results_" + std::to_string(id)).demand(600);
        if (!v || !v->truthy()) std::fprintf(stderr, "verification %d did not pass\n", id);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Of the timed run: how much of its wall time each thread had a core (1 = never waited).
double g_core_share = 0;

double throughput(int threads, const std::string& bytes, double real_time) {
    std::vector<std::shared_ptr<qv::platform::Thread>> running;
    for (int i = 1; i <= threads; ++i) running.push_back(gt::start("server.game_thread." + std::to_string(i)));
    verify(bytes, real_time, threads);  // every thread prepared and warm
    const int count = std::max(4, threads * 2);
    double cpu = cpu_seconds();
    double seconds = verify(bytes, real_time, count);
    g_core_share = (cpu_seconds() - cpu) / (seconds * std::min(threads, count));
    for (int i = 0; i < threads; ++i) qv::server::game::push_command(command({Value("stop")}));
    for (auto& t : running) t->wait();
    return count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    qv::platform::baseline_math::pin(argv);
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    qv::platform::fs::init(argc > 0 ? argv[0] : nullptr);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    qv::games::define_builtin();
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    std::string root = src ? std::string(src) : executable_folder() + "../..";
    std::string examples = std::filesystem::weakly_canonical(root + "/examples/packs21").string();
    qv::platform::fs::mount(examples, "packs21");
    std::ifstream in(root + "/tests/fixtures/replays21/drill.qvr", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replay = qv::replay::Replay::new_from_data(bytes);
    double game_seconds = static_cast<double>(replay.input_tick_length) / 240;
    qv::server::database::init();

    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("cores: %u; attempt: %.1f s of game time on \"%s\"\n", cores, game_seconds, replay.level_id.c_str());
    double one = throughput(1, bytes, game_seconds);
    std::printf("1 thread:   %.2f verifications/s (%.2f of a 60 s attempt), core share %.2f\n", one,
                one * game_seconds / 60, g_core_share);
    double twelve = throughput(12, bytes, game_seconds);
    std::printf("12 threads: %.2f verifications/s (%.2f of a 60 s attempt), core share %.2f\n", twelve,
                twelve * game_seconds / 60, g_core_share);
    double target = 0.7 * std::min(12u, cores);
    std::printf("scaling: %.2f x one thread (target %.2f x)\n", twelve / one, target);
    // The threads share nothing per tick (each has its own game, script state and pack register);
    // a thread that does not run waits for a core or for a lock (the channels, the allocator).
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("what limits scaling: the threads ran %.0f%% of the timed run; the rest they waited for a core or a "
                "lock (load average %.1f on %u cores: %s)\n",
                100 * g_core_share, load[0], cores,
                load[0] > cores * 0.8 ? "the cores are busy with other work" : "the cores were free: look for a lock");
    qv::platform::fs::unmount(examples);
    qv::platform::fs::deinit();
    std::filesystem::remove_all(home);
    return 0;
}
