// The replay verification thread: re-simulates uploaded replays headless, checks the claimed
// score and the real time of the run against the simulation, saves verified personal bests
// through the ranking database (identity 2) and keeps failed replays under
// "server/failed_replays/". Commands arrive on "game_commands" (see server/game): `verify_replay`,
// `set_render_top_scores` and "stop". Several such threads may take from the one channel; all
// state of a run lives in the thread's context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/thread.hpp"
#include "platform/value.hpp"

namespace qv::server::game_thread {

using platform::Value;

inline constexpr const char* module_name = "server.game_thread";
inline constexpr const char* failed_folder = "server/failed_replays/";
inline constexpr const char* new_scores_channel = "new_scores";
inline constexpr const char* render_channel = "replays_to_render";
inline constexpr const char* results_prefix = "verification_results_";
inline constexpr double time_tolerance = 3;
inline constexpr double score_tolerance = 0.2;
inline constexpr double seconds_after_input = 60;

// Process-wide knobs, read by every verification thread.
struct Options {
    // Push the record of each new score on "new_scores" (only the web API reads it). Unset: as the
    // command line asks for the web API.
    std::optional<bool> announce_new_scores;
    // The folder of failed replays never holds more than this; the oldest go first.
    std::size_t failed_replays_max_files = 2000;
    std::uint64_t failed_replays_max_bytes = 512ull << 20;
};
void set_options(Options options);
Options options();

// Registers `start` as the verification starter of server/game (`server::game::init` runs it).
void install();
// A started verification thread with that log name; its handle is kept until the process ends.
std::shared_ptr<platform::Thread> start(const std::string& log_name);

// The thread's whole run in the calling thread: the start steps, then the command loop until a
// stop command. Needs a context of its own (a thread, or a test's Context::Scope).
void run(const std::string& log_name);

// The start steps alone (game handler, database identity, folders), then single commands.
void prepare(const std::string& log_name);
void verify_replay(const std::string& compressed, double real_time, const std::string& steam_id,
                   const Value& test_id = Value());
void set_render_top_scores(bool on);
// Runs one command of "game_commands" (not stop) as the loop does, errors logged.
void run_command(const Value& command);
// One pass of the command loop: waits up to `timeout` seconds for a command and runs it; false
// after a stop command.
bool run_once(double timeout);

}  // namespace qv::server::game_thread
