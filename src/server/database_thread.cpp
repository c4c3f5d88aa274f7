/*
 * Runs the operations of the ranking database: users, bans, login tokens and scores live in
 * SQLite, replays as files on disk. A request enters through the module's execute operation as
 * identity, name and arguments; Database::call picks the method by name, ArgReader checks the
 * arguments by position, and the results leave in a table led by a success flag. The methods share
 * one connection, which the open operation must set up before a query can run. A ranking is
 * identified by pack, level and the base64 text of its level settings.
 */
#include "server/database_thread.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

#include "args.hpp"
#include "async.hpp"
#include "msgpack.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "threadify.hpp"

namespace qv::server::database_thread {

namespace fs = platform::fs;
namespace data = platform::data;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

const log::Logger& logger() {
    static const log::Logger l("server.database_thread");
    return l;
}

// Run at each opening, so the statements must be harmless on a database that already has its
// tables. The busy timeout comes first so that the statements after it wait up to five seconds for
// a lock instead of failing at once. The scores table has no unique constraint on player and
// ranking: keeping one row for each pair is the work of save_score. In scores_by_ranking the three
// columns compared for equality precede score, so counting the scores above a value is a single
// index range.
const char* const schema = R"sql(
PRAGMA busy_timeout = 5000;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS users (password_hash TEXT, steam_id TEXT UNIQUE PRIMARY KEY, username TEXT UNIQUE);
CREATE TABLE IF NOT EXISTS banned_users (steam_id TEXT UNIQUE PRIMARY KEY);
CREATE TABLE IF NOT EXISTS scores (created TIMESTAMP DEFAULT (strftime('%s', 'now')), level TEXT, level_options TEXT,
    pack TEXT, replay_hash TEXT, score REAL, steam_id TEXT, time REAL);
CREATE TABLE IF NOT EXISTS login_tokens (created TIMESTAMP DEFAULT (strftime('%s', 'now')), steam_id TEXT UNIQUE,
    token TEXT UNIQUE PRIMARY KEY);
CREATE TABLE IF NOT EXISTS rank_1_scores (created TIMESTAMP DEFAULT (strftime('%s', 'now')), level TEXT,
    level_options TEXT, pack TEXT, score REAL, steam_id TEXT, time REAL);
CREATE INDEX IF NOT EXISTS scores_by_ranking ON scores (pack, level, level_options, score DESC);
CREATE INDEX IF NOT EXISTS scores_by_user ON scores (steam_id, pack, level, level_options);
)sql";

// SQLite opens the file by its full path, so the save directory is put in front of the relative
// name.
std::string native(const std::string& path) { return fs::save_directory() + "/" + path; }

// A creation time: whole seconds stay integers in the file, fractions are kept as they came.
void bind_created(Statement& st, int i, const std::optional<double>& timestamp) {
    // The bound 9e15 lies just under 2^53, where a double still holds each whole number exactly,
    // so the cast loses nothing: 1700000000.0 is bound as an integer, 1700000000.25 as a real. A
    // missing time becomes NULL, which the COALESCE in the statements of save_score replaces with
    // the current time.
    if (!timestamp) st.bind_null(i);
    else if (std::floor(*timestamp) == *timestamp && std::fabs(*timestamp) < 9e15)
        st.bind(i, static_cast<std::int64_t>(*timestamp));
    else st.bind(i, *timestamp);
}

// A creation time as it goes out: whole seconds.
double created_at(const Statement& st, int col) { return std::floor(st.number(col)); }

// The statement must select password_hash, steam_id and username in this order and stand on a row.
// A ban masks the name only; the hash and the id still go out.
Value user_row(Statement& st, bool banned) {
    Value row = Value::table();
    row.set(Value("password_hash"), Value(st.text(0)));
    row.set(Value("steam_id"), Value(st.text(1)));
    row.set(Value("username"), Value(banned ? std::string("banned user") : st.text(2)));
    return row;
}

// Arguments of a call, with the error texts a wrong call deserves.
struct ArgReader {
    // Both members are references, so a reader must not outlive the call whose arguments it reads.
    const std::string& op;
    const Values& a;
    // A position past the end reads as nil, so a caller may leave out trailing optional arguments.
    const Value& at(std::size_t i) const {
        static const Value nil;
        return i < a.size() ? a[i] : nil;
    }
    // Numbers are accepted as text because an id may arrive as one. A 64-bit integer is printed
    // from its own type, since going through a double would change digits above 2^53.
    std::string text(std::size_t i) const {
        const Value& v = at(i);
        if (v.is_string()) return v.as_string();
        if (v.is_number()) return log::format_number(v.as_number());
        if (v.is_uint64()) return std::to_string(v.as_uint64());
        // Positions count from zero in the code and from one in the message: a wrong a.text(0) is
        // reported as argument #1.
        throw std::runtime_error("bad argument #" + std::to_string(i + 1) + " to '" + op + "' (string expected, got " +
                                 platform::type_name(v.type()) + ")");
    }
    std::optional<std::string> opt_text(std::size_t i) const {
        if (at(i).is_nil()) return std::nullopt;
        return text(i);
    }
    // Strings are not parsed: "5" raises here, although text() would turn the number 5 into a
    // string.
    double number(std::size_t i) const {
        const Value& v = at(i);
        if (v.is_number()) return v.as_number();
        if (v.is_uint64()) return static_cast<double>(v.as_uint64());
        throw std::runtime_error("bad argument #" + std::to_string(i + 1) + " to '" + op + "' (number expected, got " +
                                 platform::type_name(v.type()) + ")");
    }
};

}  // namespace

// Replays are spread over subfolders named after the first two characters of their name: "ab12"
// lies at "ab/ab12" under the replay folder.
std::string replay_path(const std::string& name) { return std::string(replay_folder) + name.substr(0, 2) + "/" + name; }

// The folders must exist before open(), because SQLite creates a missing file but not a missing
// directory.
Database::Database(Options options) : options_(std::move(options)) {
    if (!fs::is_directory(folder)) fs::create_directory(folder);
    if (!fs::is_directory(replay_folder)) fs::create_directory(replay_folder);
}

// The schema runs on a local connection that becomes the member only when it succeeded, so a
// failed opening leaves the database closed and open() can be tried again. Opening twice does
// nothing.
void Database::open() {
    if (db_.is_open()) return;
    platform::sqlite::Database d(native(database_file));
    d.exec(schema);
    db_ = std::move(d);
}

void Database::close() { db_.close(); }

// The queries get their connection here, so one that comes before open() or after close() raises
// this error instead of touching a closed handle.
platform::sqlite::Database& Database::db() {
    if (!db_.is_open()) throw std::runtime_error("the ranking database is not open");
    return db_;
}

// Tells the hook in the options, if there is one, which step of save_score comes next. An
// exception thrown by the hook takes the same path as a real failure at that point.
void Database::step(std::string_view name) {
    if (options_.fault) options_.fault(name);
}

void Database::remove_login_tokens(const std::string& steam_id) {
    db().prepare("DELETE FROM login_tokens WHERE steam_id = ?").bind(1, steam_id).run();
}

// The token is stored as base64, which keeps arbitrary bytes intact in a text column. steam_id is
// unique in this table, so a second token for the same user raises unless remove_login_tokens ran
// before.
void Database::add_login_token(const std::string& steam_id, std::string_view token) {
    db().prepare("INSERT INTO login_tokens (steam_id, token) VALUES (?, ?)")
        .bind(1, steam_id)
        .bind(2, data::base64_encode(token))
        .run();
}

bool Database::user_exists_by_name(const std::string& name) {
    return db().prepare("SELECT 1 FROM users WHERE username = ?").bind(1, name).step();
}

bool Database::user_exists_by_steam_id(const std::string& steam_id) {
    return db().prepare("SELECT 1 FROM users WHERE steam_id = ?").bind(1, steam_id).step();
}

// Name and id must belong to the same row; otherwise the result is nil, as it is for an unknown
// user.
Value Database::get_user(const std::string& name, const std::string& steam_id) {
    auto st = db().prepare("SELECT password_hash, steam_id, username FROM users WHERE username = ? AND steam_id = ?");
    st.bind(1, name).bind(2, steam_id);
    if (!st.step()) return Value();
    return user_row(st, is_banned(steam_id));
}

Value Database::get_user_by_steam_id(const std::string& steam_id) {
    auto st = db().prepare("SELECT password_hash, steam_id, username FROM users WHERE steam_id = ?");
    st.bind(1, steam_id);
    if (!st.step()) return Value();
    return user_row(st, is_banned(steam_id));
}

// A hash that is already argon2id text is stored as it is; anything else is taken as raw bytes and
// stored as base64. A name or id that is already registered violates a unique constraint and
// raises, so the result is true or an exception, not false.
bool Database::register_user(const std::string& name, const std::string& steam_id, std::string_view password_hash) {
    std::string stored = password_hash.starts_with("$argon2id$") ? std::string(password_hash)
                                                                  : data::base64_encode(password_hash);
    db().prepare("INSERT INTO users (password_hash, steam_id, username) VALUES (?, ?, ?)")
        .bind(1, stored)
        .bind(2, steam_id)
        .bind(3, name)
        .run();
    return true;
}

// The text is stored unchanged, without the base64 step of register_user. An unknown id matches no
// row and raises nothing.
void Database::set_password_hash(const std::string& steam_id, const std::string& hash_text) {
    db().prepare("UPDATE users SET password_hash = ? WHERE steam_id = ?").bind(1, hash_text).bind(2, steam_id).run();
}

// Gives a printable name in each case: the stored one, "banned user" from user_row, or "deleted
// user" when no row is left.
std::string Database::user_name(const std::string& steam_id) {
    Value u = get_user_by_steam_id(steam_id);
    return u.is_table() ? u.get(Value("username")).as_string() : std::string("deleted user");
}

// Keeps a player's best score on a ranking. The old row is read first and a worse score ends the
// call with false; then the new replay is written, the row and a possible first-place entry are
// changed in one transaction, and the replaced replay is removed last. A failure up to the commit
// deletes the new file and raises; a failure after it is only logged.
bool Database::save_score(const Score& s) {
    std::string key = data::base64_encode(s.level_settings);
    auto st = db().prepare(
        "SELECT rowid, score, replay_hash FROM scores WHERE steam_id = ? AND pack = ? AND level = ? AND "
        "level_options = ? ORDER BY rowid");
    st.bind(1, s.steam_id).bind(2, s.pack).bind(3, s.level).bind(4, key);
    bool has_old = false;
    double old_score = 0;
    std::optional<std::string> old_replay;
    int found = 0;
    // With several rows the oldest one supplies the score and replay to compare with; the others
    // are only counted for the log line. The UPDATE further down has no rowid in its condition, so
    // it writes the new values to all of them.
    while (st.step()) {
        if (found++ == 0) {
            has_old = true;
            old_score = st.number(1);
            if (!st.is_null(2)) old_replay = st.text(2);
        }
    }
    if (found > 1) logger()("Player has more than one score on the same ranking!");
    // The comparison is strict: with 500 stored, 499.9 is discarded, while another 500 goes on and
    // replaces time, replay and creation time.
    if (has_old && old_score > s.score) {
        logger()("Score is worse than pb, discarding");
        return false;
    }

    // The new replay is in place before the row names it; the old one goes only after the row
    // stopped naming it, so a failure at any step leaves a row whose file exists.
    std::optional<std::string> written;
    if (s.replay_name && s.replay_bytes) {
        step("write_replay");
        std::string path = replay_path(*s.replay_name);
        std::string dir = path.substr(0, path.rfind('/'));
        if (!fs::is_directory(dir)) fs::create_directory(dir);
        fs::write(path, *s.replay_bytes);
        written = path;
    }
    try {
        // The transaction lives inside the try block, so it has ended by the time the handler
        // removes the new file. The score and the rank_1_scores entry are committed together.
        Transaction t(db());
        step("update_row");
        if (!has_old) {
            auto ins = db().prepare(
                "INSERT INTO scores (created, level, level_options, pack, replay_hash, score, steam_id, time) VALUES "
                "(COALESCE(?, strftime('%s', 'now')), ?, ?, ?, ?, ?, ?, ?)");
            // Without a timestamp this binds NULL and the COALESCE takes strftime's current
            // seconds. Those are text, but the numeric affinity of the TIMESTAMP column turns them
            // into an integer.
            bind_created(ins, 1, s.timestamp);
            ins.bind(2, s.level).bind(3, key).bind(4, s.pack);
            if (s.replay_name) ins.bind(5, *s.replay_name);
            else ins.bind_null(5);
            ins.bind(6, s.score).bind(7, s.steam_id).bind(8, s.time);
            ins.run();
        } else {
            // The creation time is renewed along with the score, so an improved score counts as
            // new in get_newest_scores.
            auto up = db().prepare(
                "UPDATE scores SET time = ?, score = ?, replay_hash = ?, created = COALESCE(?, strftime('%s', 'now')) "
                "WHERE steam_id = ? AND pack = ? AND level = ? AND level_options = ?");
            up.bind(1, s.time).bind(2, s.score);
            if (s.replay_name) up.bind(3, *s.replay_name);
            else up.bind_null(3);
            bind_created(up, 4, s.timestamp);
            up.bind(5, s.steam_id).bind(6, s.pack).bind(7, s.level).bind(8, key);
            up.run();
        }
        // The position is asked for inside the transaction so that it takes the row just written
        // into account. The key is already base64, hence the true. Equalling the leader gives
        // position 2 and no entry; a leader who improves gets a further entry, as rows in
        // rank_1_scores are only added.
        if (get_score_position(s.pack, s.level, key, s.steam_id, true) == 1) {
            step("rank_1");
            auto r1 = db().prepare(
                "INSERT INTO rank_1_scores (created, level, level_options, pack, score, steam_id, time) VALUES "
                "(COALESCE(?, strftime('%s', 'now')), ?, ?, ?, ?, ?, ?)");
            bind_created(r1, 1, s.timestamp);
            r1.bind(2, s.level).bind(3, key).bind(4, s.pack).bind(5, s.score).bind(6, s.steam_id).bind(7, s.time);
            r1.run();
        }
        step("commit");
        t.commit();
    } catch (...) {
        if (written) fs::remove(*written);
        throw;
    }

    // A replay saved under the same name has just overwritten the old file, so removing it would
    // delete the new one. A score that comes without a replay differs from the old name as well,
    // and the old file goes.
    if (old_replay && old_replay != s.replay_name) {
        if (options_.push_replaced_replays) platform::get_channel(abort_channel).push(Value(*old_replay));
        try {
            step("remove_old");
            std::string path = replay_path(*old_replay);
            if (fs::exists(path) && !fs::remove(path)) logger()("Could not remove the replaced replay " + path);
            // A video made under the replay's name goes with it, and before the folder check,
            // since the folder is removed only once it is empty.
            if (fs::exists(path + ".mp4")) fs::remove(path + ".mp4");
            std::string dir = path.substr(0, path.rfind('/'));
            if (fs::is_directory(dir) && fs::list(dir).empty()) fs::remove(dir);
        } catch (const std::exception& e) {
            // The score is saved; only a stale file is left behind.
            logger()("Could not remove the replaced replay " + *old_replay + ": " + e.what());
        }
    }
    return true;
}

// The position is one plus the number of other rows with an equal or higher score. For 900, 800
// and 800 the first player gets 1 and both others get 1 + 2 = 3. An id without a score on the
// ranking raises, so callers must know that a row exists.
std::int64_t Database::get_score_position(const std::string& pack, const std::string& level,
                                          const std::string& settings, const std::string& steam_id, bool is_key) {
    // Rows read from the table carry the settings as base64 already; encoding them again would
    // match nothing, so such callers pass is_key as true.
    std::string key = is_key ? settings : data::base64_encode(settings);
    // The user's row is the last of the id in table order; ties count against the user.
    auto own = db().prepare(
        "SELECT rowid, score FROM scores WHERE pack = ? AND level = ? AND level_options = ? AND steam_id = ? "
        "ORDER BY rowid DESC LIMIT 1");
    own.bind(1, pack).bind(2, level).bind(3, key).bind(4, steam_id);
    if (!own.step()) throw std::runtime_error("no score of '" + steam_id + "' on the ranking of '" + level + "'");
    auto ahead = db().prepare(
        "SELECT count(*) FROM scores WHERE pack = ? AND level = ? AND level_options = ? AND rowid != ? AND score >= ?");
    ahead.bind(1, pack).bind(2, level).bind(3, key).bind(4, own.integer(0)).bind(5, own.number(1));
    ahead.step();
    return 1 + ahead.integer(0);
}

// Returns the ranking's rows and, separately, the row of the given player, which is found even
// when the limit cuts it from the list. Both are built by make_row from the same column order, so
// a change to the select has to be matched there.
std::pair<Value, Value> Database::get_leaderboard(const std::string& pack, const std::string& level,
                                                  std::string_view settings,
                                                  const std::optional<std::string>& steam_id,
                                                  std::optional<std::int64_t> limit) {
    std::string key = data::base64_encode(settings);
    // By descending score; equal scores keep table order. Names come with the rows.
    const char* select =
        "SELECT s.rowid, s.steam_id, s.score, s.created, s.replay_hash, u.username, b.steam_id IS NOT NULL "
        "FROM scores s LEFT JOIN users u ON u.steam_id = s.steam_id LEFT JOIN banned_users b ON b.steam_id = s.steam_id "
        "WHERE s.pack = ? AND s.level = ? AND s.level_options = ? ";
    auto make_row = [](Statement& st, std::int64_t position) {
        Value row = Value::table();
        row.set(Value("position"), Value(static_cast<double>(position)));
        // A missing user row is tested first, so a player who is both deleted and banned appears
        // as "deleted user".
        std::string name = st.is_null(5) ? std::string("deleted user") : st.integer(6) ? std::string("banned user") : st.text(5);
        row.set(Value("user_name"), Value(name));
        row.set(Value("timestamp"), Value(created_at(st, 3)));
        row.set(Value("value"), Value(st.number(2)));
        if (!st.is_null(4)) row.set(Value("replay_hash"), Value(st.text(4)));
        return row;
    };
    auto st = db().prepare(std::string(select) + "ORDER BY s.score DESC, s.rowid LIMIT ?");
    // SQLite takes a negative LIMIT as no limit, so a missing limit returns the whole ranking.
    st.bind(1, pack).bind(2, level).bind(3, key).bind(4, limit.value_or(-1));
    Value list = Value::table();
    std::int64_t position = 0;
    while (st.step()) list.as_table().push_back(make_row(st, ++position));
    Value own;
    // Own stays nil without an id or when the id has no score here. The unary plus in the query
    // keeps SQLite from using an index for that ordering term, which leaves it free to look the
    // rows up by player.
    if (steam_id) {
        // Of several rows of the id, the last in the ordered list.
        auto mine = db().prepare(std::string(select) + "AND s.steam_id = ? ORDER BY +s.score ASC, s.rowid DESC LIMIT 1");
        mine.bind(1, pack).bind(2, level).bind(3, key).bind(4, *steam_id);
        if (mine.step()) {
            // Two counts, so that each is a range of the ranking index.
            auto higher = db().prepare(
                "SELECT count(*) FROM scores WHERE pack = ? AND level = ? AND level_options = ? AND score > ?");
            higher.bind(1, pack).bind(2, level).bind(3, key).bind(4, mine.number(2));
            higher.step();
            auto tied = db().prepare(
                "SELECT count(*) FROM scores WHERE pack = ? AND level = ? AND level_options = ? AND score = ? AND "
                "rowid < ?");
            tied.bind(1, pack).bind(2, level).bind(3, key).bind(4, mine.number(2)).bind(5, mine.integer(0));
            tied.step();
            own = make_row(mine, higher.integer(0) + tied.integer(0));  // one less than its place in the list
        }
    }
    return {list, own};
}

// The argument is a span back from now, so 3600 returns the scores of the last hour in table
// order. Positions and names are those at the time of the call, not at the time of the score.
Value Database::get_newest_scores(double seconds) {
    auto st = db().prepare(
        "SELECT created, level, level_options, pack, replay_hash, score, steam_id FROM scores WHERE created >= "
        "CAST(strftime('%s', 'now') AS INTEGER) - ? ORDER BY rowid");
    st.bind(1, seconds);
    struct Found {
        double created;
        std::string level, key, pack;
        std::optional<std::string> replay;
        double score;
        std::string steam_id;
    };
    // The rows are collected first because the position and the name of each one take further
    // queries; this way the loop that runs them does not depend on a statement still being
    // stepped.
    std::vector<Found> found;
    while (st.step()) {
        Found f{created_at(st, 0), st.text(1), st.text(2), st.text(3), std::nullopt, st.number(5), st.text(6)};
        if (!st.is_null(4)) f.replay = st.text(4);
        found.push_back(std::move(f));
    }
    Value list = Value::table();
    for (const auto& f : found) {
        Value r = Value::table();
        r.set(Value("position"), Value(static_cast<double>(get_score_position(f.pack, f.level, f.key, f.steam_id, true))));
        r.set(Value("user_name"), Value(user_name(f.steam_id)));
        r.set(Value("timestamp"), Value(f.created));
        r.set(Value("value"), Value(f.score));
        if (f.replay) r.set(Value("replay_hash"), Value(*f.replay));
        // The stored key is the base64 text of MessagePack bytes, so it is undone in two steps and
        // the receiver gets the level options as a value.
        std::string bytes = data::base64_decode(f.key);
        std::size_t pos = 0;
        r.set(Value("level_options"), msgpack::decode(bytes, pos));
        r.set(Value("level"), Value(f.level));
        r.set(Value("pack"), Value(f.pack));
        list.as_table().push_back(std::move(r));
    }
    return list;
}

// Only the user row goes. The scores stay on their rankings, where the missing join partner makes
// them show as "deleted user".
void Database::delete_user(const std::string& steam_id) {
    db().prepare("DELETE FROM users WHERE steam_id = ?").bind(1, steam_id).run();
}

// Gives the rows close to how they are stored: level_options remains the base64 key, unlike in
// get_newest_scores, and players appear by id without a name.
Value Database::get_all_scores() {
    auto st = db().prepare(
        "SELECT created, level, level_options, pack, replay_hash, score, steam_id, time FROM scores ORDER BY rowid");
    Value list = Value::table();
    while (st.step()) {
        Value r = Value::table();
        r.set(Value("created"), Value(created_at(st, 0)));
        r.set(Value("level"), Value(st.text(1)));
        r.set(Value("level_options"), Value(st.text(2)));
        r.set(Value("pack"), Value(st.text(3)));
        if (!st.is_null(4)) r.set(Value("replay_hash"), Value(st.text(4)));
        r.set(Value("score"), Value(st.number(5)));
        r.set(Value("steam_id"), Value(st.text(6)));
        r.set(Value("time"), Value(st.number(7)));
        list.as_table().push_back(std::move(r));
    }
    return list;
}

// The id need not belong to a registered user. Banning it a second time violates the unique
// constraint and raises. Scores are left in place, since the ban masks the name when rows are
// read.
void Database::ban(const std::string& steam_id) {
    db().prepare("INSERT INTO banned_users (steam_id) VALUES (?)").bind(1, steam_id).run();
}

bool Database::is_banned(const std::string& steam_id) {
    return db().prepare("SELECT 1 FROM banned_users WHERE steam_id = ?").bind(1, steam_id).step();
}

Value Database::get_banned_players() {
    auto st = db().prepare("SELECT steam_id FROM banned_users ORDER BY rowid");
    Value list = Value::table();
    while (st.step()) {
        Value r = Value::table();
        r.set(Value("steam_id"), Value(st.text(0)));
        list.as_table().push_back(std::move(r));
    }
    return list;
}

// Passes false for the ban, so the real names of banned players are listed too. The rows include
// the password hashes.
Value Database::get_all_players() {
    auto st = db().prepare("SELECT password_hash, steam_id, username FROM users ORDER BY rowid");
    Value list = Value::table();
    while (st.step()) list.as_table().push_back(user_row(st, false));
    return list;
}

// Maps an operation name to its method. The argument positions form the contract with the callers,
// so reordering them here breaks requests built elsewhere. Methods without a result run on the
// left of the comma operator and give an empty list; an unknown name raises.
Values Database::call(const std::string& op, const Values& args) {
    ArgReader a{op, args};
    if (op == "get_replay_path") return {Value(get_replay_path())};
    if (op == "remove_login_tokens") return remove_login_tokens(a.text(0)), Values{};
    if (op == "add_login_token") return add_login_token(a.text(0), a.text(1)), Values{};
    if (op == "user_exists_by_name") return {Value(user_exists_by_name(a.text(0)))};
    if (op == "user_exists_by_steam_id") return {Value(user_exists_by_steam_id(a.text(0)))};
    if (op == "get_user") return {get_user(a.text(0), a.text(1))};
    if (op == "get_user_by_steam_id") return {get_user_by_steam_id(a.text(0))};
    if (op == "register") return {Value(register_user(a.text(0), a.text(1), a.text(2)))};
    if (op == "set_password_hash") return set_password_hash(a.text(0), a.text(1)), Values{};
    if (op == "save_score") {
        Score s;
        s.time = a.number(0);
        s.steam_id = a.text(1);
        s.pack = a.text(2);
        s.level = a.text(3);
        s.level_settings = a.text(4);
        s.score = a.number(5);
        s.replay_name = a.opt_text(6);
        // A nil time has to stay unset so that the database fills in its own clock; number() would
        // raise on it.
        if (!a.at(7).is_nil()) s.timestamp = a.number(7);
        s.replay_bytes = a.opt_text(8);
        return {Value(save_score(s))};
    }
    if (op == "get_newest_scores") return {get_newest_scores(a.number(0))};
    if (op == "get_score_position")
        return {Value(static_cast<double>(get_score_position(a.text(0), a.text(1), a.text(2), a.text(3), a.at(4).truthy())))};
    if (op == "get_leaderboard") {
        std::optional<std::int64_t> limit;
        // The fraction is cut off, so 10.9 becomes a limit of 10.
        if (!a.at(4).is_nil()) limit = static_cast<std::int64_t>(a.number(4));
        auto [list, own] = get_leaderboard(a.text(0), a.text(1), a.text(2), a.opt_text(3), limit);
        return {list, own};
    }
    if (op == "delete") return delete_user(a.text(0)), Values{};
    if (op == "get_all_scores") return {get_all_scores()};
    if (op == "ban") return ban(a.text(0)), Values{};
    if (op == "is_banned") return {Value(is_banned(a.text(0)))};
    if (op == "get_banned_players") return {get_banned_players()};
    if (op == "get_all_players") return {get_all_players()};
    if (op == "open") return open(), Values{};
    if (op == "close") return close(), Values{};
    throw std::runtime_error("attempt to call a nil value (field '" + op + "')");
}

// Registers the module with a function that builds it. One Database is made there and shared by
// both operations, which keep it alive through their copies of the pointer. Its constructor only
// prepares folders; the file is opened by the "open" operation.
void define() {
    threadify::define(module_name, [] {
        Database::Options options;
        // Only the server-with-rendering mode reads the channel of replaced replays.
        if (auto published = platform::get_channel("command_line_arguments").peek()) {
            auto a = args::Args::from_value(*published);
            options.push_replaced_replays = a.server && a.render;
        }
        auto db = std::make_shared<Database>(std::move(options));
        threadify::Module m;
        // The arguments are never logged: they hold password hashes and login tokens.
        m.operations["execute"] = [db](threadify::Args args) -> Value {
            // Success and failure both travel as a table, so an error reaches the caller as text:
            // get_leaderboard answers {true, list, own}, a failed ban {false, message}.
            Value answer = Value::table();
            auto& out = answer.as_table().array;
            std::string identity = args.empty() ? std::string("?") : log::to_text(args[0]);
            // A missing or non-string name becomes the empty string, which matches no operation
            // and so ends as an ordinary error answer.
            std::string op = args.size() > 1 && args[1].is_string() ? args[1].as_string() : std::string();
            try {
                // Skips identity and operation; with fewer than three elements the range is empty
                // instead of starting past the end.
                Values rest(args.size() > 2 ? args.begin() + 2 : args.end(), args.end());
                Values results = db->call(op, rest);
                out.emplace_back(true);
                for (auto& r : results) out.push_back(std::move(r));
            } catch (const std::exception& e) {
                logger()("Error in '" + op + "' for caller " + identity + ":", e.what());
                out.emplace_back(false);
                out.emplace_back(std::string(e.what()));
            }
            return answer;
        };
        // Only the connection is closed. The module goes on answering, and a query that arrives
        // later fails with the "not open" text until "open" runs again.
        m.operations["stop"] = [db](threadify::Args) { db->close(); };
        return m;
    });
}

}  // namespace qv::server::database_thread
