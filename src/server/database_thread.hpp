// The ranking database "server/server.db" in the save directory, with the verified replays under
// "server/replays/". One thread owns it: the worker module `server.database_thread` (see
// `define`), which every other thread calls through the proxy `server/database`. The class below
// is the same database in-process (the migration and the tests use it directly).
//
// Rows are tables from column name to value; steam ids are decimal texts; a level options key is
// the Base64 text of the MessagePack bytes of the level settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlite.hpp"
#include "platform/value.hpp"

namespace qv::server::database_thread {

using platform::Value;
using Values = std::vector<Value>;

inline constexpr const char* module_name = "server.database_thread";
inline constexpr const char* folder = "server/";
inline constexpr const char* replay_folder = "server/replays/";
inline constexpr const char* database_file = "server/server.db";
inline constexpr const char* abort_channel = "abort_replay_render";

// The path of a stored replay: "server/replays/" + its first two characters + "/" + name.
std::string replay_path(const std::string& name);

class Database {
public:
    struct Options {
        // Push each replaced replay's name on "abort_replay_render" (only the server-with-rendering
        // mode reads that channel).
        bool push_replaced_replays = false;
        // Raises at a named step of save_score ("write_replay", "update_row", "rank_1", "commit",
        // "remove_old"), for tests.
        std::function<void(std::string_view step)> fault;
    };

    // Creates "server/" and "server/replays/" when missing; opens nothing yet.
    explicit Database(Options options);
    Database() : Database(Options{}) {}

    // Opens (creating the file and its tables when missing) and closes the database.
    void open();
    void close();
    bool is_open() const { return db_.is_open(); }

    std::string get_replay_path() const { return replay_folder; }
    void remove_login_tokens(const std::string& steam_id);
    void add_login_token(const std::string& steam_id, std::string_view token);
    bool user_exists_by_name(const std::string& name);
    bool user_exists_by_steam_id(const std::string& steam_id);
    // The row (password_hash, steam_id, username) having both, or nil; a banned user's name reads
    // "banned user". `password_hash` is the stored text: a "$argon2id$" hash, or the Base64 of
    // the client's bytes in rows of older files.
    Value get_user(const std::string& name, const std::string& steam_id);
    Value get_user_by_steam_id(const std::string& steam_id);
    // `password_hash`: a hash text is stored as it is; other bytes (a legacy import) as Base64.
    bool register_user(const std::string& name, const std::string& steam_id, std::string_view password_hash);
    void set_password_hash(const std::string& steam_id, const std::string& hash_text);
    struct Score {
        double time = 0;
        std::string steam_id, pack, level;
        std::string level_settings;  // MessagePack bytes
        double score = 0;
        std::optional<std::string> replay_name;
        // Seconds since 1970 as given (a legacy import may carry fractions); read back floored.
        std::optional<double> timestamp;
        // The replay file's bytes; written under `replay_name` only when the score is stored.
        std::optional<std::string> replay_bytes;
    };
    bool save_score(const Score& s);
    Value get_newest_scores(double seconds);
    std::int64_t get_score_position(const std::string& pack, const std::string& level, const std::string& settings,
                                    const std::string& steam_id, bool is_key);
    // The leaderboard rows (the first `limit` of them when given) and the user's own row (nil when
    // none), whose position is one less than its place in the list.
    std::pair<Value, Value> get_leaderboard(const std::string& pack, const std::string& level,
                                            std::string_view settings, const std::optional<std::string>& steam_id,
                                            std::optional<std::int64_t> limit = std::nullopt);
    void delete_user(const std::string& steam_id);
    Value get_all_scores();
    void ban(const std::string& steam_id);
    bool is_banned(const std::string& steam_id);
    Value get_banned_players();
    Value get_all_players();

    // Runs an operation by its name with plain-data arguments; its results. Throws for an
    // unknown name.
    Values call(const std::string& operation, const Values& args);

private:
    void step(std::string_view name);
    std::string user_name(const std::string& steam_id);
    platform::sqlite::Database& db();

    Options options_;
    platform::sqlite::Database db_;
};

// Makes the worker module known; its one operation "execute" takes the caller's identity, an
// operation name and its arguments, and answers a list: {true, results...} or {false, error text}.
void define();

}  // namespace qv::server::database_thread
