// The protocol side of replay verification: queues commands for the verification thread on the
// channel "game_commands". The verification thread itself (`server/game_thread`) registers its
// starter here; without one the commands wait in the channel.
#pragma once

#include <functional>
#include <string>

namespace qv::server::game {

inline constexpr const char* commands_channel = "game_commands";

// Starts the verification thread (the starter registered by the verification module), then
// queues `set_render_top_scores` with the flag.
void init(bool render_top_scores);
// Queues `verify_replay` with the compressed replay, the run's real time in seconds and the
// steam id; returns at once.
void verify_replay_and_save_score(const std::string& compressed_replay, double real_time, const std::string& steam_id);

// The hook the verification module fills: starts its thread with the log name and true.
void set_thread_starter(std::function<void()> start);

}  // namespace qv::server::game
