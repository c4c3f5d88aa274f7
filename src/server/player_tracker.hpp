// The players logged in on the protocol loop: the channel "players" holds one map from player
// name to steam id (decimal text) that every thread may read. Only the protocol thread changes
// it. Two connections logged in under one name share one entry, which goes with the last of them.
#pragma once

#include <map>
#include <string>

namespace qv::server::player_tracker {

inline constexpr const char* channel_name = "players";

// `connection` identifies the connection (its record's address). A second login on the same
// connection replaces its first.
void add(const void* connection, const std::string& name, const std::string& steam_id);
void remove(const void* connection);
// A copy of the map; empty when nobody is online.
std::map<std::string, std::string> get();

}  // namespace qv::server::player_tracker
