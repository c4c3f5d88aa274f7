/*
 * Wraps a SQLite connection, its prepared statements and a transaction in owning objects that turn
 * SQLite's error codes into exceptions. A Database prepares a Statement, which is bound, stepped
 * and read column by column, and reset before it is bound again. A transaction keeps a reference
 * to its Database, which must therefore outlive it.
 */
#include "platform/sqlite.hpp"

#include <sqlite3.h>

namespace qv::platform::sqlite {

bool Error::damaged() const {
    // The low byte of an extended code is its primary code: 267 (SQLITE_CORRUPT_VTAB) gives 11,
    // SQLITE_CORRUPT.
    int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Database::Database(const std::string& native_path, Mode mode) {
    // Without SQLite's own mutex, a connection and its statements may be used by one thread at a
    // time only.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        case Mode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::read_only: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(native_path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and has to be closed.
        // Message and code are copied out first, as the close frees them.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        throw Error("Could not open database " + native_path + ": " + msg, code);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another process that reads the file (a backup, a viewer) holds it for moments: a write
    // waits for it rather than failing with "database is locked".
    sqlite3_busy_timeout(db, busy_timeout_ms);
    db_ = db;
}

Database::~Database() { close(); }

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

void Database::close() {
    // sqlite3_close_v2 defers the close until every statement is finalised.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::exec(const char* sql) {
    if (!db_) throw Error("database is not open");
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw Error(msg, sqlite3_extended_errcode(db_));
    }
}

Statement Database::prepare(std::string_view sql) {
    if (!db_) throw Error("database is not open");
    sqlite3_stmt* stmt = nullptr;
    // The length goes along, so `sql` needs no terminator. Only the first statement is compiled;
    // exec is the one that runs several.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
    return Statement(db_, stmt);
}

std::int64_t Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }
std::int64_t Database::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
std::string Database::error_message() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

std::optional<std::string> Database::check_integrity() {
    Statement q = prepare("PRAGMA quick_check(1)");
    if (!q.step()) return "integrity check gave no answer";
    std::string r = q.text(0);
    if (r == "ok") return std::nullopt;
    return r;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::check(int rc) {
    if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

Statement& Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's buffer may go before
    // the step. A view whose data pointer is null binds NULL, not an empty text.
    check(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_blob(int i, std::string_view bytes) {
    check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int i, double d) {
    check(sqlite3_bind_double(stmt_, i, d));
    return *this;
}

Statement& Statement::bind(int i, std::int64_t n) {
    check(sqlite3_bind_int64(stmt_, i, n));
    return *this;
}

Statement& Statement::bind_null(int i) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The result is left out because it repeats the error of the last step, which step has already
    // thrown.
    sqlite3_reset(stmt_);
    // A reset alone keeps the old values; after this, a parameter not bound again is NULL.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
    // Blob access first: it never converts, so bytes come back as stored.
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

double Statement::number(int col) const { return sqlite3_column_double(stmt_, col); }
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

// Takes the write lock at once, so waiting for another writer happens here and not midway. If
// BEGIN throws, the destructor does not run and nothing is rolled back.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (const Error&) {
            // The connection already rolled back (for instance after SQLITE_FULL).
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
    done_ = true;
}

}  // namespace qv::platform::sqlite
