// Copies the users and scores of a legacy 2.1 ranking database into "server/server.db". Runs once
// in the main thread for `--migrate <path>`, before any pack folder of the command line is
// mounted, so only the packs of "packs21" in the save directory name its leaderboards.
//
// The legacy file is only read (opened read-only). Users whose steam id is not registered yet
// are registered with their legacy password bytes hashed like every password; scores whose level
// validator names an installed level are saved without replay under their legacy time. Each row
// is stored as it is made: a run that stops part-way keeps what it copied, and a second run skips
// the users already there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "game_handler/data.hpp"

namespace qv::server::game21::migrate {

struct Target {
    std::string pack;
    std::string level;
    double difficulty_mult = 1;
};
// Level validator -> level, for every level of every 2.1 pack and each of its multipliers (of
// two equal validators the later wins).
std::map<std::string, Target> validator_map(const std::vector<game_handler::data::PackPtr>& packs);

// The stored level options of a migrated score: the MessagePack map {difficulty_mult = m}, m
// rounded to the nearest 32-bit float.
std::string level_options(double difficulty_mult);

// Initialises the game handler (waiting for it), builds the map and migrates the legacy
// database at `path` (relative to the save directory unless absolute). Progress goes to
// standard output; errors raise, and what was copied before stays.
void run(const std::string& path);

}  // namespace qv::server::game21::migrate
