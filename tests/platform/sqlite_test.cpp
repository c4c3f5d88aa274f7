/*
 * Tests the SQLite wrapper on database files in fresh folders: values bound to statements and read
 * back, transactions that end without a commit, locking between two connections, and errors on
 * opening. Statements are stepped row by row, and failures are thrown as errors carrying a reason.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/sqlite.hpp"
#include "support/test_support.hpp"

namespace qv::platform::sqlite {
namespace {

TEST(Sqlite, BoundValuesRoundTripAndTransactionsRollBack) {
    std::string path = test::make_temp_dir() + "/t.db";
    Database db(path);
    db.exec("CREATE TABLE t (a text, b real, c integer, d blob)");
    std::string tricky = "x'); DROP TABLE t; --\0y";
    // Adds a zero byte at the very end, which is lost if the text is bound or read as a C string
    // without its length.
    tricky.push_back('\0');
    // Parameters count from 1, while the result columns read below count from 0. 1 << 60 does not
    // fit in 32 bits, so a narrowed integer would show.
    db.prepare("INSERT INTO t VALUES (?, ?, ?, ?)").bind(1, tricky).bind(2, 0.1).bind(3, std::int64_t{1} << 60).bind_null(4).run();
    EXPECT_EQ(db.changes(), 1);
    {
        // Leaving the scope without a commit rolls the delete back, so the row is still there for
        // the query below.
        Transaction tx(db);
        db.prepare("DELETE FROM t").run();
    }  // not committed
    Statement q = db.prepare("SELECT a, b, c, d FROM t");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), tricky);
    EXPECT_EQ(q.number(1), 0.1);
    EXPECT_EQ(q.integer(2), std::int64_t{1} << 60);
    EXPECT_TRUE(q.is_null(3));
    EXPECT_FALSE(q.step());
    EXPECT_THROW(db.prepare("SELECT nosuch FROM t"), Error);
    EXPECT_EQ(db.check_integrity(), std::nullopt);
}

TEST(Sqlite, AWriteWaitsForAReaderOfAnotherConnectionInsteadOfFailing) {
    const std::string path = test::make_temp_dir() + "/shared.db";
    Database writer(path);
    writer.exec("CREATE TABLE scores (n integer); INSERT INTO scores VALUES (1)");
    std::promise<void> reading;
    std::thread reader([&] {
        // The locals go in reverse order at the end of the thread: first the statement, then the
        // transaction, which frees the lock, then the connection.
        Database db(path, Mode::read_only);
        Transaction tx(db);
        Statement q = db.prepare("SELECT count(*) FROM scores");
        const bool read = q.step();  // holds the shared lock until the transaction ends
        reading.set_value();         // also when the read failed, so that the test does not hang
        EXPECT_TRUE(read);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Without this wait the insert could run before the reader holds its lock, and the test would
    // pass without any contention.
    reading.get_future().wait();
    EXPECT_NO_THROW(writer.prepare("INSERT INTO scores VALUES (?)").bind(1, 2).run());
    reader.join();
    Statement q = writer.prepare("SELECT count(*) FROM scores");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), 2);
}

TEST(Sqlite, ForeignFilesAndMissingPathsFailWithTheirReason) {
    std::string dir = test::make_temp_dir();
    std::ofstream(dir + "/junk.db", std::ios::binary) << std::string(4096, 'z');
    try {
        // SQLite may not look at a file's content until the first statement, so both the opening
        // and the query stand inside the try.
        Database db(dir + "/junk.db");
        db.exec("SELECT * FROM sqlite_master");
        FAIL() << "a foreign file opened as a database";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    }
    try {
        Database db(dir + "/missing.db", Mode::read_only);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(dir + "/missing.db"), std::string::npos) << e.what();
    }
    // Opening read-only must not leave an empty database behind at the missing path.
    std::ifstream created(dir + "/missing.db");
    EXPECT_FALSE(created.good());
}

}  // namespace
}  // namespace qv::platform::sqlite
