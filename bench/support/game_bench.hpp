// What the game benchmarks of every version share: a save directory of their own for the
// process, the example packs' folder, a replay without inputs, the timing loop over a game
// module's ticks (simulated seconds per second of work) and the peak memory of a fresh
// `qvane --headless` process re-simulating a replay.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "async.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "config.hpp"
#include "context.hpp"
#include "input.hpp"
#include "replay.hpp"
#include "platform/filesystem.hpp"
#include "platform/value.hpp"

namespace qv::bench {

inline std::string executable_folder() { return platform::fs::base_directory(); }

// The example packs of `version` ("192", "20", "21") in the source tree.
inline std::string examples_folder(const std::string& version) {
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    return std::filesystem::weakly_canonical(src ? std::string(src) + "/examples/packs" + version
                                                 : executable_folder() + "../../examples/packs" + version)
        .string();
}

// The benchmark process's own save directory (and that of the processes it starts), with the
// file system set up over it and the silent identity (no log lines); removed at the end.
class Session {
public:
    Session(int argc, char** argv, const std::string& name) {
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        dir = mkdtemp(tmpl.data());
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        platform::fs::init(argc > 0 ? argv[0] : nullptr);
        platform::fs::set_identity("qvtest");
    }
    ~Session() {
        platform::fs::deinit();
        std::filesystem::remove_all(dir);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string dir;
};

// A replay of `level` at difficulty 1 with the current settings and seed 777: the player never
// moves.
inline std::string replay_of(int version, const std::string& pack_id, const std::string& level) {
    qv::replay::Replay r;
    platform::Value config = platform::Value::table();
    for (const auto& [name, value] : config::get_all(platform::Value(version))) config.set(platform::Value(name), value);
    platform::Value options = platform::Value::table();
    options.set("difficulty_mult", platform::Value(1.0));
    r.set_game_data(version, config, true, "bench", pack_id, level, options);
    r.data.get("seeds").as_table().array.push_back(platform::Value(777.0));
    return r.get_compressed();
}

inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Ticks `game` once an iteration at its own tick rate; the simulated seconds per second of
// work as "x_realtime". Returns the same multiple on this thread's CPU time (what other work on
// the machine disturbs least). A game that stops ends the run with an error.
template <class Game>
double time_ticks(benchmark::State& state, Game& game) {
    double simulated = 0;
    const double started = thread_seconds();
    for (auto _ : state) {
        const double dt = 1 / game.tickrate;
        game.update(dt);
        simulated += dt;
        if (!game.running) {
            state.SkipWithError("the game stopped");
            break;
        }
    }
    const double spent = thread_seconds() - started;
    state.counters["x_realtime"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    return spent > 0 ? simulated / spent : 0;
}

// A game module of a thread context of its own, started on `level` of the example pack
// `pack_id` (the folder mounted at `mount_point`) in preview mode: walls pass through the
// player, so the level runs on for as long as a benchmark needs. Ended with the object.
template <class Game>
class ExampleRun {
    Context ctx_;
    Context::Scope scope_{ctx_};
    std::string folder_;
    bool replaying_ = false;

public:
    // With `seeds`, the level is played as a replay without inputs holding those seeds (the
    // start's, then any a level change draws), so every run simulates the same ticks.
    ExampleRun(const std::string& folder, const std::string& mount_point, const std::string& pack_id,
               const std::string& level, const std::vector<double>& seeds = {})
        : folder_(folder) {
        platform::fs::mount(folder_, mount_point);
        game.preview_mode = true;
        async::busy_await(game.init());
        if (!seeds.empty()) {
            auto replay = std::make_shared<replay::Replay>();
            for (double seed : seeds) replay->record_seed(platform::Value(seed));
            input::set_replay(replay);
            input::replay_start();
            replaying_ = true;
        }
        async::busy_await(game.start(pack_id, level, platform::Value::table()));
    }
    ~ExampleRun() {
        if (replaying_) {
            input::replay_stop();
            input::set_replay(nullptr);
        }
        compat::game21::lua_runtime::shutdown();
        platform::fs::unmount(folder_);
    }
    ExampleRun(const ExampleRun&) = delete;
    ExampleRun& operator=(const ExampleRun&) = delete;

    Game game;
};

// Runs `qvane --headless <replay>` with the packs folder mounted for `version`, once an
// iteration, in `save_dir`; its peak resident memory as "peak_MB".
inline void peak_memory_of_headless(benchmark::State& state, const std::string& version, const std::string& replay_path,
                                    const std::string& packs_folder, const std::string& save_dir) {
    const std::string exe = executable_folder() + "../qvane";
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", save_dir.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            execl(exe.c_str(), exe.c_str(), "--headless", replay_path.c_str(), "--mount-pack-folder", version.c_str(),
                  packs_folder.c_str(), static_cast<char*>(nullptr));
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

}  // namespace qv::bench
