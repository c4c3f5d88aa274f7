// SQLite databases: an owned connection and prepared statements whose values are always bound,
// never spliced into the SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::platform::sqlite {

// Carries SQLite's own message ("database disk image is malformed", "UNIQUE constraint failed: ...").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    // SQLite's extended result code, 0 when the error did not come from SQLite.
    int code() const { return code_; }
    // The file is not a database or is damaged (as opposed to locked, read-only, full, ...).
    bool damaged() const;

private:
    int code_;
};

enum class Mode { read_write_create, read_write, read_only };

class Statement;

// How long a statement waits for a lock another connection holds before it fails.
inline constexpr int busy_timeout_ms = 5000;

class Database {
public:
    Database() = default;
    // Opens a native path; throws Error naming the path and SQLite's reason.
    explicit Database(const std::string& native_path, Mode mode = Mode::read_write_create);
    ~Database();
    Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Database& operator=(Database&& o) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool is_open() const { return db_ != nullptr; }
    void close();

    // Runs statements without parameters (schema, pragmas); several may be separated by ';'.
    void exec(const char* sql);
    Statement prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    std::string error_message() const;

    // Reads every page, so a damaged file is found at open rather than at the first query that
    // reaches the damage. Returns the first problem or nothing.
    std::optional<std::string> check_integrity();

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int i, std::string_view text);
    Statement& bind_blob(int i, std::string_view bytes);
    Statement& bind(int i, double d);
    Statement& bind(int i, std::int64_t n);
    Statement& bind(int i, int n) { return bind(i, static_cast<std::int64_t>(n)); }
    Statement& bind_null(int i);

    // True while a row is available.
    bool step();
    // Steps to the end, ignoring rows.
    void run();
    // Makes the statement runnable again with new bindings.
    void reset();

    bool is_null(int col) const;
    // Text or blob bytes as stored (empty for NULL).
    std::string text(int col) const;
    double number(int col) const;
    std::int64_t integer(int col) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check(int rc);
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace qv::platform::sqlite
