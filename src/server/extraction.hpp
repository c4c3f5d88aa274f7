// Extraction of working replays: every stored score's replay is verified again by twelve
// verification threads, and each one that still verifies is copied to
// "server/working_replays/<hash>" (one already there is counted without a new verification).
#pragma once

#include <optional>

namespace qv::server::extraction {

inline constexpr const char* working_folder = "server/working_replays/";
inline constexpr int thread_count = 12;
inline constexpr double verdict_timeout = 60;

// Runs the whole extraction; the exit code (0).
int run();

}  // namespace qv::server::extraction
