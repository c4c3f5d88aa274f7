// Game profiles: one player's saved attempts (an SQLite database per profile under "profiles/",
// replay files under "replays/") and the persistent data the level scripts of each pack left,
// published on the channel "persistent_data:" + pack id. One profile is open per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::replay {
class Replay;
}

namespace qv::game_handler::profile {

using platform::Value;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScoreRow {
    std::int64_t created = 0;  // seconds since 1970
    std::string level;         // stored form
    Value level_options;       // decoded
    std::string pack;          // stored form
    std::string replay_hash;   // file name under replays/<first two characters>/
    double score = 0;
    double time = 0;
};

std::optional<std::string> get_current_profile();
// Profile names: the ".db" files of "profiles/", without the suffix, sorted.
std::vector<std::string> list();
// Closes the open profile, then opens (or creates) the named one and publishes its data.
// Names that are not a plain file name ("", ".", "..", or holding "/" or "\") are refused. A
// database that can never serve (damaged, not a database, tables of other columns, a folder in
// its place) is moved aside to "<name>.db.broken" (with its journal files) and made anew, with a
// log line; one that may serve later (locked, read-only, a full disk) raises Error naming it.
// The first open of a thread removes what crashed writes left under "replays/".
void open_or_new(const std::string& name);
void push_all_data();
// The pack's persistent data record, nil when it has none.
Value get_data(const std::string& pack_id);
void store_data(const std::string& pack_id, const Value& record);
// Writes the replay file, then its score row; returns the file name used.
std::string save_score(double timed_score, replay::Replay& replay);
std::vector<ScoreRow> get_scores(const std::string& pack_id, const std::string& level_id, const Value& level_options);
// Deletes the open profile's replay files and database; no profile is open afterwards.
void delete_profile();
void close();

// Called with "persistent_data:" + pack id when publishing changed what a pack's channel held
// (the asset index reloads what depends on it). Per thread; no-op until one is set.
void set_changed_hook(std::function<void(const std::string& resource)> hook);

// The stored form of a pack or level id in the database, and back.
std::string stored_form(std::string_view id);
std::string decode_stored_form(std::string_view stored);

// The JSON text of level options and persistent data records: byte strings pass through
// unchanged, object keys in sorted order, numbers in their shortest exact form.
std::string to_json(const Value& v);
// Throws Error on malformed text.
Value from_json(std::string_view text);

}  // namespace qv::game_handler::profile
