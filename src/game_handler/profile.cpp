#include "game_handler/profile.hpp"

#include "json_value.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>

#include "context.hpp"
#include "game_handler/replay.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"

namespace qv::game_handler::profile {

using platform::Table;
namespace fs = platform::fs;

namespace {

struct State {
    sqlite3* db = nullptr;
    std::optional<std::string> name;
    std::function<void(const std::string&)> changed_hook;

    State() {
        for (const char* dir : {"profiles", "replays"}) {
            try {
                if (!fs::is_directory(dir)) fs::create_directory(dir);
            } catch (const fs::Error&) {
                // Reported again by the first operation that needs the folder.
            }
        }
    }
    ~State() {
        if (db) sqlite3_close(db);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

State& state() { return local<State>(); }

sqlite3* require_db() {
    State& s = state();
    if (!s.db) throw Error("no game profile is open");
    return s.db;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw Error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::string_view text) {
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, double d) {
        check(sqlite3_bind_double(stmt_, i, d));
        return *this;
    }
    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw Error(sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }
    std::string text(int col) {
        const void* p = sqlite3_column_blob(stmt_, col);
        int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
    double number(int col) { return sqlite3_column_double(stmt_, col); }
    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) { Statement(db, sql).run(); }

bool valid_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Replay file names are the hexadecimal hash, perhaps followed by a decimal number; anything
// else read from a database is never used as a path.
bool valid_replay_name(const std::string& name) {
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
    std::string old = ch.perform_atomic([&](platform::Channel& c) {
        auto v = c.pop();
        c.clear();
        c.push(Value(json));
        return v && v->is_string() ? v->as_string() : std::string("{}");
    });
    if (old != json) {
        State& s = state();
        if (s.changed_hook) s.changed_hook("persistent_data:" + pack_id);
    }
}

}  // namespace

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
        if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".db") == 0) out.push_back(entry.substr(0, entry.size() - 3));
    }
    return out;
}

void open_or_new(const std::string& name) {
    if (!valid_name(name)) throw Error("invalid profile name '" + name + "'");
    State& s = state();
    close();
    if (!fs::is_directory("profiles")) fs::create_directory("profiles");
    std::string path = fs::save_directory() + "/profiles/" + name + ".db";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw Error(msg);
    }
    try {
        exec(db,
             "CREATE TABLE IF NOT EXISTS scores (created timestamp DEFAULT (strftime('%s', 'now')), level text, "
             "level_options luatable, pack text, replay_hash text, score real, time real)");
        exec(db, "CREATE TABLE IF NOT EXISTS custom_data (data blob, pack text UNIQUE PRIMARY KEY)");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    s.db = db;
    s.name = name;
    push_all_data();
}

void push_all_data() {
    Statement q(require_db(), "SELECT pack, data FROM custom_data ORDER BY rowid");
    while (q.step()) publish(decode_stored_form(q.text(0)), q.text(1));
}

Value get_data(const std::string& pack_id) {
    Statement q(require_db(), "SELECT data FROM custom_data WHERE pack = ?");
    q.bind(1, stored_form(pack_id));
    std::vector<std::string> rows;
    while (q.step()) rows.push_back(q.text(0));
    if (rows.empty()) return Value();
    if (rows.size() > 1) {
        throw Error("Found " + std::to_string(rows.size()) + " matches for primary key value '" + pack_id +
                    "' which should be impossible!");
    }
    return from_json(rows[0]);
}

void store_data(const std::string& pack_id, const Value& record) {
    sqlite3* db = require_db();
    std::string json = to_json(record);
    std::string key = stored_form(pack_id);
    Statement up(db, "UPDATE custom_data SET data = ? WHERE pack = ?");
    up.bind(1, json).bind(2, key).run();
    if (sqlite3_changes(db) == 0) {
        Statement ins(db, "INSERT INTO custom_data (data, pack) VALUES (?, ?)");
        ins.bind(1, json).bind(2, key).run();
    }
    push_all_data();
}

std::string save_score(double timed_score, replay::Replay& r) {
    sqlite3* db = require_db();
    std::string options = to_json(r.data.get("level_settings"));
    auto hashed = r.get_hash();
    std::string dir = "replays/" + hashed.hash.substr(0, 2);
    if (!fs::is_directory(dir)) fs::create_directory(dir);
    std::string file_name = hashed.hash;
    for (int n = 0; fs::exists(dir + "/" + file_name); ++n) file_name = hashed.hash + std::to_string(n);

    // The file is complete under its final name before any row names it.
    std::string final_path = dir + "/" + file_name;
    std::string temp_path = final_path + ".tmp";
    try {
        r.save(temp_path, hashed.compressed);
    } catch (...) {
        if (fs::is_file(temp_path)) fs::remove(temp_path);
        throw;
    }
    std::error_code ec;
    std::filesystem::rename(fs::save_directory() + "/" + temp_path, fs::save_directory() + "/" + final_path, ec);
    if (ec) {
        fs::remove(temp_path);
        throw Error("Could not write file " + final_path + ": " + ec.message());
    }

    Statement ins(db,
                  "INSERT INTO scores (pack, level, level_options, time, score, replay_hash) VALUES (?, ?, ?, ?, ?, ?)");
    ins.bind(1, stored_form(r.pack_id))
        .bind(2, stored_form(r.level_id))
        .bind(3, options)
        .bind(4, timed_score)
        .bind(5, r.score)
        .bind(6, file_name)
        .run();
    return file_name;
}

std::vector<ScoreRow> get_scores(const std::string& pack_id, const std::string& level_id, const Value& level_options) {
    Statement q(require_db(),
                "SELECT created, level, level_options, pack, replay_hash, score, time FROM scores "
                "WHERE pack = ? AND level = ? ORDER BY rowid");
    q.bind(1, stored_form(pack_id)).bind(2, stored_form(level_id));
    std::vector<ScoreRow> out;
    while (q.step()) {
        ScoreRow row;
        row.created = q.integer(0);
        row.level = q.text(1);
        row.level_options = from_json(q.text(2));
        row.pack = q.text(3);
        row.replay_hash = q.text(4);
        row.score = q.number(5);
        row.time = q.number(6);
        bool matches = true;
        if (row.level_options.is_table()) {
            const Table& stored = row.level_options.as_table();
            auto given = [&](const Value& k) -> Value {
                return level_options.is_table() ? level_options.get(k) : Value();
            };
            for (std::size_t i = 0; i < stored.array.size() && matches; ++i) {
                matches = given(Value(static_cast<double>(i + 1))) == stored.array[i];
            }
            for (const auto& [k, v] : stored.hash) {
                if (!matches) break;
                matches = given(k) == v;
            }
        }
        if (matches) out.push_back(std::move(row));
    }
    return out;
}

void delete_profile() {
    State& s = state();
    std::vector<std::string> files;
    {
        Statement q(require_db(), "SELECT replay_hash FROM scores ORDER BY rowid");
        while (q.step()) files.push_back(q.text(0));
    }
    for (const auto& name : files) {
        if (!valid_replay_name(name)) continue;
        std::string path = replay_path(name);
        if (fs::is_file(path)) fs::remove(path);
        std::string dir = "replays/" + name.substr(0, 2);
        if (fs::is_directory(dir) && fs::list(dir).empty()) fs::remove(dir);
    }
    std::string name = *s.name;
    close();
    fs::remove("profiles/" + name + ".db");
}

void close() {
    State& s = state();
    if (s.db) sqlite3_close(s.db);
    s.db = nullptr;
    s.name.reset();
}

void set_changed_hook(std::function<void(const std::string& resource)> hook) { state().changed_hook = std::move(hook); }

}  // namespace qv::game_handler::profile
