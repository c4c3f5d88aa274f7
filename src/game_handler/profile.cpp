/*
 * Stores scores and custom data per pack in one SQLite database per profile, and the replays
 * behind the scores as files in a folder tree beside it. open_or_new puts the database into the
 * thread's State and publishes its custom data; the reads and writes that follow reach it through
 * require_db, which throws while no profile is open. store_data writes a record and then publishes
 * all rows again, each to its pack's channel. save_score writes a replay file and then the row
 * naming it, and delete_profile follows those names back to the files.
 */
#include "game_handler/profile.hpp"

#include "json_value.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>

#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/sqlite.hpp"
#include "replay.hpp"

namespace qv::game_handler::profile {

using platform::Table;
namespace fs = platform::fs;
namespace sql = platform::sqlite;

namespace {

struct State {
    sql::Database db;
    std::optional<std::string> name;
    std::function<void(const std::string&)> changed_hook;
    bool temporaries_removed = false;

    State() {
        for (const char* dir : {"profiles", "replays"}) {
            try {
                if (!fs::exists(dir)) fs::create_directory(dir);
            } catch (const fs::Error&) {
                // Reported again by the first operation that needs the folder.
            }
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

State& state() { return local<State>(); }

const log::Logger& logger() {
    static const log::Logger l("game_handler.profile");
    return l;
}

sql::Database& require_db() {
    State& s = state();
    if (!s.db.is_open()) throw Error("no game profile is open");
    return s.db;
}

// Database errors reach callers as this module's Error, with SQLite's text.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const sql::Error& e) {
        throw Error(e.what());
    }
}

// The name becomes one component of a database path: a separator could lead out of the profiles
// folder, and a NUL would end the path early in C calls.
bool valid_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Replay file names are the hexadecimal hash, perhaps followed by a decimal number; anything
// else read from a database is never used as a path.
bool valid_replay_name(const std::string& name) {
    // replay_path takes the first two characters as the folder, so "ab12" lies at
    // "replays/ab/ab12"; a shorter name has no such folder.
    if (name.size() < 2) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string replay_path(const std::string& file_name) {
    return "replays/" + file_name.substr(0, 2) + "/" + file_name;
}

void publish(const std::string& pack_id, const std::string& json) {
    auto& ch = platform::get_channel("persistent_data:" + pack_id);
    // The channel is left holding just the newest JSON. Taking the old value and pushing the new
    // one form one atomic step, so no other channel user finds it empty in between. An empty
    // channel counts as "{}", so publishing "{}" to it is no change.
    std::string old = ch.perform_atomic([&](platform::Channel& c) {
        auto v = c.pop();
        c.clear();
        c.push(Value(json));
        return v && v->is_string() ? v->as_string() : std::string("{}");
    });
    // The hook runs after the atomic step has ended, and only for JSON text that differs.
    if (old != json) {
        State& s = state();
        if (s.changed_hook) s.changed_hook("persistent_data:" + pack_id);
    }
}

}  // namespace

// An id with a parenthesis is wrapped in single quotes first, then every quote is doubled: a(b)
// becomes 'a(b)' and then ''a(b)'', while it's becomes it''s. The result is bound as a parameter,
// so the doubled quotes are part of the stored text, and a lookup has to use the same form.
std::string stored_form(std::string_view id) {
    std::string s(id);
    if (s.find_first_of("()") != std::string::npos) s = "'" + s + "'";
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// Undoes stored_form in reverse order: each doubled quote shrinks to one, then the outer pair goes
// if there is a parenthesis. ''a(b)'' becomes 'a(b)' and then a(b).
std::string decode_stored_form(std::string_view stored) {
    std::string s;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        s += stored[i];
        if (stored[i] == '\'' && i + 1 < stored.size() && stored[i + 1] == '\'') ++i;
    }
    if (s.find_first_of("()") != std::string::npos && s.size() >= 2) s = s.substr(1, s.size() - 2);
    return s;
}

std::string to_json(const Value& v) {
    try {
        return json_value::write(v);
    } catch (const json_value::Error& e) {
        throw Error(e.what());
    }
}

Value from_json(std::string_view text) {
    try {
        return json_value::read(text);
    } catch (const json_value::Error& e) {
        throw Error(e.what());
    }
}

std::optional<std::string> get_current_profile() { return state().name; }

std::vector<std::string> list() {
    std::vector<std::string> out;
    for (const auto& entry : fs::list("profiles")) {
        // The size test leaves out a file called just ".db", which would give an empty profile
        // name.
        if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".db") == 0) out.push_back(entry.substr(0, entry.size() - 3));
    }
    return out;
}

namespace {

const char* const create_scores =
    "CREATE TABLE IF NOT EXISTS scores (created timestamp DEFAULT (strftime('%s', 'now')), level text, "
    "level_options luatable, pack text, replay_hash text, score real, time real)";
const char* const create_custom_data = "CREATE TABLE IF NOT EXISTS custom_data (data blob, pack text UNIQUE PRIMARY KEY)";

// A database file that is not this module's: damaged, not a database, or with tables of the same
// names but other columns.
struct Unusable {
    std::string why;
};

// Opens the profile database, creating its tables; throws Unusable for a file that can never
// serve as one, sql::Error for what may pass (a locked or read-only file, a full disk).
sql::Database open_database(const std::string& path) {
    // The error_code overload reports failure without throwing. A path with nothing there passes
    // both tests below, and the database is then created.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) throw Unusable{"it is a folder"};
    // (a FIFO would block the open)
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw Unusable{"it is not a regular file"};
    }
    try {
        sql::Database db(path);
        // The check precedes the CREATE statements, so a file that fails it is not given tables.
        if (auto problem = db.check_integrity()) throw Unusable{"the integrity check found: " + *problem};
        db.exec(create_scores);
        db.exec(create_custom_data);
        // IF NOT EXISTS accepts a table of the same name whatever its columns are. Preparing these
        // queries makes SQLite resolve each column name, so a foreign table is found here and not
        // at the first save.
        try {
            db.prepare("SELECT created, level, level_options, pack, replay_hash, score, time FROM scores LIMIT 0");
            db.prepare("SELECT data, pack FROM custom_data LIMIT 0");
        } catch (const sql::Error& e) {
            throw Unusable{std::string("its tables are not those of a game profile, ") + e.what()};
        }
        return db;
    } catch (const sql::Error& e) {
        // This split decides the file's fate: open_or_new moves an Unusable file aside, but leaves
        // the file in place on a plain sql::Error such as a lock.
        if (e.damaged()) throw Unusable{e.what()};
        throw;
    }
}

// Moves a database and its journal files to a free name ending in ".broken" beside it; the new
// path of the database.
std::string move_aside(const std::string& rel) {
    std::string target = rel + ".broken";
    // Picks the first free name: "a.db.broken", then "a.db.broken.2", then "a.db.broken.3".
    for (int n = 2; fs::exists(target); ++n) target = rel + ".broken." + std::to_string(n);
    fs::rename(rel, target);
    // SQLite finds journal files by the database's name. Left behind, they would be taken for
    // those of the new database; renamed alike, they stay with the old one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (fs::exists(rel + suffix)) fs::rename(rel + suffix, target + suffix);
    }
    return target;
}

void require_folder(const std::string& rel, const char* what) {
    auto i = fs::info(rel);
    if (i && i->type != fs::FileType::directory) {
        throw Error(fs::save_directory() + "/" + rel + " is a file, where the folder of " + what + " should be");
    }
    if (!i) fs::create_directory(rel);
}

}  // namespace

void open_or_new(const std::string& name) {
    if (!valid_name(name)) throw Error("invalid profile name '" + name + "'");
    State& s = state();
    // An invalid name has thrown by now and left the current profile open. From here on a failure
    // leaves no profile open.
    close();
    require_folder("profiles", "game profiles");
    require_folder("replays", "saved replays");
    // Done for the first profile opened in this thread only. The flag is set before the call, so a
    // failure is not met again at the next open.
    if (!s.temporaries_removed) {
        s.temporaries_removed = true;
        int n = fs::remove_stale_temporaries("replays");
        if (n > 0) logger()("Removed " + std::to_string(n) + " unfinished replay files an earlier run left");
    }
    const std::string rel = "profiles/" + name + ".db";
    const std::string path = fs::save_directory() + "/" + rel;
    try {
        // The inner handler deals with an unusable file by moving it aside and opening a new one,
        // once. The outer handlers take a SQLite error from either attempt and an Unusable from
        // the second, so there is no loop.
        try {
            s.db = open_database(path);
        } catch (const Unusable& u) {
            std::string aside;
            try {
                aside = move_aside(rel);
            } catch (const fs::Error& e) {
                throw Error("The game profile database " + path + " cannot be used: " + u.why +
                            "; moving it aside failed: " + e.what());
            }
            logger()("The game profile database " + path + " cannot be used: " + u.why + "; moved to " +
                     fs::save_directory() + "/" + aside + " and made anew");
            s.db = open_database(path);
        }
    } catch (const sql::Error& e) {
        std::string m = e.what();
        throw Error(m.find(path) != std::string::npos ? m : "Could not open the game profile database " + path + ": " + m);
    } catch (const Unusable& u) {
        throw Error("Could not make a new game profile database " + path + ": " + u.why);
    }
    // Set only after the open succeeded, so an open database always has a name; delete_profile
    // relies on this.
    s.name = name;
    push_all_data();
}

void push_all_data() {
    std::vector<std::pair<std::string, std::string>> rows;
    // All rows are read and the statement is gone before publishing starts, because publish may
    // run the changed hook, which can then use the database freely.
    guarded([&] {
        sql::Statement q = require_db().prepare("SELECT pack, data FROM custom_data ORDER BY rowid");
        while (q.step()) rows.emplace_back(decode_stored_form(q.text(0)), q.text(1));
    });
    for (const auto& [pack, data] : rows) publish(pack, data);
}

Value get_data(const std::string& pack_id) {
    std::vector<std::string> rows;
    guarded([&] {
        sql::Statement q = require_db().prepare("SELECT data FROM custom_data WHERE pack = ?");
        q.bind(1, stored_form(pack_id));
        while (q.step()) rows.push_back(q.text(0));
    });
    // No row gives an empty Value, which is not an error.
    if (rows.empty()) return Value();
    if (rows.size() > 1) {
        throw Error("Found " + std::to_string(rows.size()) + " matches for primary key value '" + pack_id +
                    "' which should be impossible!");
    }
    return from_json(rows[0]);
}

void store_data(const std::string& pack_id, const Value& record) {
    sql::Database& db = require_db();
    // Conversion comes before the first write, so a record that has no JSON form leaves the
    // database untouched.
    std::string json = to_json(record);
    std::string key = stored_form(pack_id);
    guarded([&] {
        // Updating first keeps the row's rowid, the order push_all_data publishes in. changes()
        // counts the rows of the latest write, so it must directly follow the update; 0 means the
        // pack has no row yet.
        db.prepare("UPDATE custom_data SET data = ? WHERE pack = ?").bind(1, json).bind(2, key).run();
        if (db.changes() == 0) db.prepare("INSERT INTO custom_data (data, pack) VALUES (?, ?)").bind(1, json).bind(2, key).run();
    });
    // Every pack is pushed, but publish calls the hook only where the channel held other JSON.
    push_all_data();
}

std::string save_score(double timed_score, replay::Replay& r) {
    sql::Database& db = require_db();
    // Converted before the file is written, so options without a JSON form leave no replay behind.
    std::string options = to_json(r.data.get("level_settings"));
    auto hashed = r.get_hash();
    std::string dir = "replays/" + hashed.hash.substr(0, 2);
    if (!fs::is_directory(dir)) fs::create_directory(dir);
    std::string file_name = hashed.hash;
    // An existing replay is not overwritten: if "ab12" is taken, "ab120" is tried, then "ab121".
    // The added digits keep the name valid for valid_replay_name.
    for (int n = 0; fs::exists(dir + "/" + file_name); ++n) file_name = hashed.hash + std::to_string(n);

    // The file is complete under its final name before any row names it (the write goes
    // through a temporary file and a rename).
    std::string final_path = dir + "/" + file_name;
    try {
        r.save(final_path, hashed.compressed);
    } catch (const fs::Error& e) {
        throw Error(e.what());
    }

    guarded([&] {
        db.prepare("INSERT INTO scores (pack, level, level_options, time, score, replay_hash) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, stored_form(r.pack_id))
            .bind(2, stored_form(r.level_id))
            .bind(3, options)
            .bind(4, timed_score)
            .bind(5, r.score)
            .bind(6, file_name)
            .run();
    });
    return file_name;
}

std::vector<ScoreRow> get_scores(const std::string& pack_id, const std::string& level_id, const Value& level_options) {
    std::vector<ScoreRow> out;
    guarded([&] {
    sql::Statement q = require_db().prepare(
        "SELECT created, level, level_options, pack, replay_hash, score, time FROM scores "
        "WHERE pack = ? AND level = ? ORDER BY rowid");
    q.bind(1, stored_form(pack_id)).bind(2, stored_form(level_id));
    while (q.step()) {
        ScoreRow row;
        row.created = q.integer(0);
        // Level and pack are returned in their stored form; decode_stored_form gives the plain id.
        row.level = q.text(1);
        row.level_options = from_json(q.text(2));
        row.pack = q.text(3);
        row.replay_hash = q.text(4);
        row.score = q.number(5);
        row.time = q.number(6);
        // A row matches if each option stored with it equals the given one. Extra given options do
        // not count against it, so a row with an empty table matches any request, as does one
        // whose options are no table.
        bool matches = true;
        if (row.level_options.is_table()) {
            const Table& stored = row.level_options.as_table();
            auto given = [&](const Value& k) -> Value {
                return level_options.is_table() ? level_options.get(k) : Value();
            };
            for (std::size_t i = 0; i < stored.array.size() && matches; ++i) {
                // Array slots answer to keys counted from 1: stored.array[0] is compared with the
                // given key 1.
                matches = given(Value(static_cast<double>(i + 1))) == stored.array[i];
            }
            for (const auto& [k, v] : stored.hash) {
                if (!matches) break;
                matches = given(k) == v;
            }
        }
        if (matches) out.push_back(std::move(row));
    }
    });
    return out;
}

void delete_profile() {
    State& s = state();
    std::vector<std::string> files;
    {
        guarded([&] {
            sql::Statement q = require_db().prepare("SELECT replay_hash FROM scores ORDER BY rowid");
            while (q.step()) files.push_back(q.text(0));
        });
    }
    for (const auto& name : files) {
        // The name is about to become a path to delete, so one that is not purely hexadecimal is
        // skipped.
        if (!valid_replay_name(name)) continue;
        std::string path = replay_path(name);
        if (fs::is_file(path)) fs::remove(path);
        std::string dir = "replays/" + name.substr(0, 2);
        // Replays of other profiles may share the two-character folder, so it goes only once it is
        // empty.
        if (fs::is_directory(dir) && fs::list(dir).empty()) fs::remove(dir);
    }
    // Copied first because close resets the name. The database is closed before its file is
    // removed, as Windows refuses to delete a file held open.
    std::string name = *s.name;
    close();
    fs::remove("profiles/" + name + ".db");
}

// Data already published stays in the channels.
void close() {
    State& s = state();
    s.db.close();
    s.name.reset();
}

// An empty function turns the notification off, since publish tests the hook before calling it.
void set_changed_hook(std::function<void(const std::string& resource)> hook) { state().changed_hook = std::move(hook); }

}  // namespace qv::game_handler::profile
