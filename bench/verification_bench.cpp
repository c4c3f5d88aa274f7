// Replay verifications per second with 1 and 12 verification threads in one process, fed
// through "game_commands" as the server and the extraction feed them: a recorded attempt on the
// example level "drill" (its ticks simulated as fast as the game can, no drawing), reported also
// per 60 s of game time. Target: 12 threads reach at least 0.7 x min(12, cores) times the
// throughput of one.
//
// Usage: verification_bench [timed seconds, 5] [warm-up seconds, 1] [one thread count alone].
// Each thread count runs its threads started, prepared and fed for the warm-up first; only then
// the timed window opens.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

struct Usage {
    double cpu = 0;
    // Times a thread of the process gave up its core to wait (a lock, a condition, a sleep).
    long waits = 0;
};
Usage usage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6, u.ru_nvcsw};
}

// Per thread of the process: processor ticks and voluntary waits, from /proc.
struct Task {
    long ticks = 0, waits = 0;
};
std::map<std::string, Task> tasks() {
    std::map<std::string, Task> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        Task t;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 1; i <= 13 && rest >> field; ++i)
            if (i >= 12) t.ticks += std::atol(field.c_str());
        std::ifstream status(e.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.waits = std::atol(line.c_str() + 24);
        out[e.path().filename().string()] = t;
    }
    return out;
}

// Waits of the threads that ran most of the window (the verification threads) between two
// snapshots.
long busy_thread_waits(const std::map<std::string, Task>& before, const std::map<std::string, Task>& after,
                       double window) {
    const long ticks = static_cast<long>(window * sysconf(_SC_CLK_TCK));
    long waits = 0;
    for (const auto& [tid, a] : after) {
        auto b = before.find(tid);
        if (b == before.end()) continue;
        // Under load a verification thread gets much less than its whole window; the feeding
        // and idle threads use next to nothing.
        if (a.ticks - b->second.ticks >= ticks / 20) waits += a.waits - b->second.waits;
    }
    return waits;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Every verification answers on this one channel (the test id), so results are counted in the
// order they finish.
const char* const bench_id = "bench";

struct Run {
    double per_second = 0;
    // Of the timed window: how much of its wall time each thread had a core (1 = never waited).
    double core_share = 0;
    // Waits of all threads per verification: the feeding thread waits once for each result; a
    // verification thread with work queued should not wait at all.
    double waits_per_verification = 0;
    // Of the verification threads alone: with work always queued they have no reason to wait
    // but a lock.
    double thread_waits_per_verification = 0;
    // Processor time per verification (the feeding thread's small share included): it rises
    // with the thread count where the threads slow each other down on a core, through shared
    // caches, memory or a lock they spin on.
    double cpu_ms_per_verification = 0;
    int verified = 0, failed = 0;
};

// Verifications per second over `seconds` of steady state: the threads are started, prepared
// and warm before the window opens, and the queue never runs dry while it is open.
Run throughput(int threads, const std::string& bytes, double real_time, double warm_up, double seconds) {
    auto& results = qv::platform::get_channel(std::string(qv::server::game_thread::results_prefix) + bench_id);
    results.clear();
    std::vector<std::shared_ptr<qv::platform::Thread>> running;
    for (int i = 1; i <= threads; ++i) running.push_back(gt::start("server.game_thread." + std::to_string(i)));
    auto push = [&] {
        qv::server::game::push_command(
            command({Value("verify_replay"), Value(bytes), Value(real_time), Value("0"), Value(bench_id)}));
    };
    // Sixteen per thread in flight: a thread that finishes one finds the next waiting even when
    // the feeding thread lost its core for a while.
    const int depth = 16 * threads;
    for (int i = 0; i < depth; ++i) push();
    Run run;
    double open = now() + warm_up;
    const double close = open + seconds;
    Usage at_open, at_close;
    std::map<std::string, Task> tasks_open, tasks_close;
    bool closed = false;
    bool timing = false;
    int in_flight = depth;
    for (;;) {
        auto v = results.demand(600);
        if (!v) {
            std::fprintf(stderr, "a verification did not answer within 600 s\n");
            std::exit(1);
        }
        --in_flight;
        double t = now();
        if (!timing && t >= open) {
            timing = true;
            open = t;
            at_open = usage();
            tasks_open = tasks();
        } else if (timing && t < close) {
            ++(v->truthy() ? run.verified : run.failed);
        }
        if (t < close) {
            push();
            ++in_flight;
        } else {
            if (!closed) {
                at_close = usage();
                tasks_close = tasks();
            }
            closed = true;
            if (in_flight == 0) break;
        }
    }
    const double window = close - open;
    run.per_second = (run.verified + run.failed) / window;
    run.core_share = (at_close.cpu - at_open.cpu) / (window * threads);
    run.cpu_ms_per_verification = 1000 * (at_close.cpu - at_open.cpu) / std::max(1, run.verified + run.failed);
    run.thread_waits_per_verification =
        static_cast<double>(busy_thread_waits(tasks_open, tasks_close, window)) / std::max(1, run.verified + run.failed);
    run.waits_per_verification =
        static_cast<double>(at_close.waits - at_open.waits) / std::max(1, run.verified + run.failed);
    for (int i = 0; i < threads; ++i) qv::server::game::push_command(command({Value("stop")}));
    for (auto& t : running) t->wait();
    return run;
}

double load_average() {
    double load[1] = {0};
    getloadavg(load, 1);
    return load[0];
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

    // Seconds of warm-up and of the timed window for each thread count.
    const double warm_up = argc > 2 ? std::atof(argv[2]) : 1.0;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("cores: %u; attempt: %.1f s of game time on \"%s\"; %.1f s warm-up, %.1f s timed per run; load average "
                "%.2f\n",
                cores, game_seconds, replay.level_id.c_str(), warm_up, seconds, load_average());
    auto report = [&](int threads, const Run& r) {
        std::printf("%2d thread%s %8.2f verifications/s (%.2f of a 60 s attempt), core share %.2f, %.2f ms of processor "
                    "time and %.2f waits per verification (%.3f of the "
                    "verification threads), %d verified, %d failed\n",
                    threads, threads == 1 ? ": " : "s:", r.per_second, r.per_second * game_seconds / 60, r.core_share,
                    r.cpu_ms_per_verification, r.waits_per_verification, r.thread_waits_per_verification, r.verified, r.failed);
    };
    if (argc > 3) {
        // One thread count alone: run beside other processes, it shows what a thread costs when
        // the threads are not in one process.
        int threads = std::max(1, std::atoi(argv[3]));
        report(threads, throughput(threads, bytes, game_seconds, warm_up, seconds));
        return 0;
    }
    Run one = throughput(1, bytes, game_seconds, warm_up, seconds);
    report(1, one);
    Run twelve = throughput(12, bytes, game_seconds, warm_up, seconds);
    report(12, twelve);
    const double target = 0.7 * std::min(12u, cores);
    const double scaling = twelve.per_second / one.per_second;
    const double load = load_average();
    std::printf("scaling: %.2f x one thread (target %.2f x): %s\n", scaling, target, scaling >= target ? "met" : "missed");
    // What the threads would reach with a core each and no waits: only their processor time
    // per verification counts, so this figure holds while other work shares the machine.
    std::printf("scaling with a free core per thread: %.2f x (processor time per verification %+.0f%% with 12 threads)\n",
                12 * one.cpu_ms_per_verification / twelve.cpu_ms_per_verification,
                100 * (twelve.cpu_ms_per_verification / one.cpu_ms_per_verification - 1));
    // The threads share nothing per tick (each has its own game, script state and pack register);
    // a thread that does not run waits for a core or for a lock (the channels, the allocator).
    std::printf("what limits scaling: the 12 threads ran %.0f%% of the timed window, one thread %.0f%%; the rest they "
                "waited for a core or a lock (load average %.2f on %u cores: %s)\n",
                100 * twelve.core_share, 100 * one.core_share, load, cores,
                load > cores * 0.5 ? "other work holds the cores; measure again on a quiet machine"
                : twelve.core_share > 0.95 ? "the threads ran all the time: what is left is memory bandwidth and caches"
                                           : "the cores were free: look for a lock");
    if (one.failed + twelve.failed > 0) std::printf("%d verifications failed\n", one.failed + twelve.failed);
    qv::platform::fs::unmount(examples);
    qv::platform::fs::deinit();
    std::filesystem::remove_all(home);
    return 0;
}
