// The protocol side of replay verification: queues commands for the verification thread on the
// channel "game_commands". The verification thread itself (`server/game_thread`) registers its
// starter here; without one the commands wait in the channel.
//
// Every command goes through `push_command`, which counts it as pending in the same atomic step
// as the push; the verification thread calls `command_done` when it has finished one. `busy()`
// (and the channel "game_thread_running", which carries the same boolean) is true while any
// command is queued or running, so the scheduled exit never ends the process under an upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/value.hpp"

namespace qv::server::game {

inline constexpr const char* commands_channel = "game_commands";
inline constexpr const char* status_channel = "game_thread_running";

// What one player and all players together may have waiting for verification; an upload beyond
// either is dropped with a log line.
struct Limits {
    std::size_t queued_per_steam_id = 8;
    std::uint64_t queued_bytes = 256ull << 20;
};
void set_limits(Limits limits);
Limits limits();

// Starts the verification thread (the starter registered by the verification module), then
// queues `set_render_top_scores` with the flag.
void init(bool render_top_scores);
// Queues `verify_replay` with the compressed replay, the run's real time in seconds and the
// steam id; returns at once. False when the upload was dropped by the limits.
bool verify_replay_and_save_score(const std::string& compressed_replay, double real_time, const std::string& steam_id);

// Pushes any command on "game_commands", counted as pending.
void push_command(const platform::Value& command);
// The verification thread, after it has run (or failed) a command it took from the channel.
void command_done(const platform::Value& command);
// True while a command is queued or running.
bool busy();
// Commands pushed and not yet done.
std::size_t pending();

// The hook the verification module fills: starts its thread with the log name and true.
void set_thread_starter(std::function<void()> start);

}  // namespace qv::server::game
