/*
 * Tests a pool of threads that sends a head and a range of a file, in chunked form, over connected
 * sockets. A test writes a patterned file, connects a pair over loopback, starts a transfer on the
 * server's end and reads from the client's. The outcome is seen from both sides: the transfer's
 * state, error and byte count, and the bytes that arrived. Since a transfer holds a handle of its
 * own, the client sees the end of the stream only after the test's server handle is closed too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "platform/socket.hpp"
#include "platform/socket_sender.hpp"
#include "support/chunked.hpp"
#include "support/test_support.hpp"
#include "support/wait.hpp"

namespace qv::platform::socket_sender {
namespace {

namespace sock = platform::socket;
using State = Transfer::State;

using qv::test::chunked;

// No byte like its neighbours, so that a piece sent twice, lost or out of place shows.
std::string pattern(std::size_t n) {
    // Steps of 7 modulo 251 make neighbours differ: indexes 0, 1 and 36 give 0, 7 and 1. The term
    // i / 1021 shifts the sequence by one more at every 1021 bytes, so it does not simply repeat
    // with a period of 251.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 1021) % 251);
    return s;
}

// Port 0 lets the system choose a free port, so tests running side by side do not collide.
struct SocketSender : ::testing::Test {
    std::string path;
    int file = -1;
    sock::Listener listener = sock::Listener::bind("127.0.0.1", 0);

    // Later calls rewrite the same path and replace the descriptor. The temporary stream is
    // destroyed at the end of its statement, which flushes the data before the file is opened for
    // reading.
    void write_file(const std::string& data) {
        if (path.empty()) path = test::make_temp_dir() + "/body.bin";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        if (file >= 0) ::close(file);
        file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
    }
    ~SocketSender() override {
        if (file >= 0) ::close(file);
    }

    // A connected pair: the server's end (non-blocking, as the server uses it) and the client's.
    std::pair<sock::Connection, sock::Connection> connect() {
        // One thread can do both ends: the kernel completes the connection from the listener's
        // queue before accept is called.
        auto client = sock::Connection::connect("127.0.0.1", listener.port());
        auto server = listener.accept(5.0);
        EXPECT_TRUE(server.has_value());
        server->set_non_blocking(true);
        return {std::move(*server), std::move(client)};
    }

    // Stops at any status but ok, and also at an ok that added no bytes, which would otherwise
    // loop for ever. It blocks until the stream ends, so the sending side has to be finished or
    // closed.
    static std::string read_all(sock::Connection& c) {
        std::string got;
        for (;;) {
            std::size_t before = got.size();
            if (c.receive(got, 1 << 16) != sock::Status::ok || got.size() == before) break;
        }
        return got;
    }

    // False means that the wait gave up with the transfer still sending, so callers assert it
    // before they look at the final state.
    static bool ends(const Transfer& t) {
        return test::wait_for_condition([&] { return t.state() != State::sending; });
    }
};

TEST_F(SocketSender, SendsTheHeadAndTheRangeInChunksToTheFilesEnd) {
    const std::string data = pattern(5000);
    write_file(data);
    struct Case {
        std::int64_t first;
        std::uint64_t count;
    };
    // Whole; whole chunks only; an odd start; the last whole chunk up to the last byte; the last
    // byte alone; nothing.
    const std::vector<Case> cases = {{0, 5000}, {0, 4096}, {903, 4097}, {3976, 1024}, {4999, 1}, {0, 0}};
    Pool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        auto [server, client] = connect();
        // The braces give the head, the descriptor, the first byte and the count. {903, 4097} ends
        // at 903 + 4097 = 5000, the file's end.
        auto t = pool.start(server.native_handle(), {"HEAD\r\n\r\n", file, c.first, c.count});
        server.close();  // the transfer holds its own handle
        ASSERT_TRUE(ends(*t));
        EXPECT_EQ(t->state(), State::done) << t->error();
        // The head goes out as it is; only the file's range gets the chunk framing. The count of
        // sent bytes takes in the head and the framing too.
        const std::string want = "HEAD\r\n\r\n" + chunked(data.substr(static_cast<std::size_t>(c.first), c.count));
        EXPECT_EQ(t->sent(), want.size());
        EXPECT_TRUE(read_all(client) == want);
    }
    EXPECT_EQ(pool.thread_count(), 2u);
}

TEST_F(SocketSender, ManyLargeTransfersAtOnceToSlowAndFastReaders) {
    // Six MiB and 11 bytes, 6291467 in all, so that a transfer takes many partial writes and does
    // not end on a round size.
    const std::string data = pattern((6 << 20) + 11);
    write_file(data);
    Pool pool(3);
    std::vector<std::pair<std::shared_ptr<Transfer>, std::future<std::string>>> running;
    // Six transfers share three threads, so threads must switch between sockets. Starts of 0,
    // 1000, 2000 and so on give each reader different data, and bytes sent to the wrong socket
    // would show.
    for (int i = 0; i < 6; ++i) {
        auto [server, client] = connect();
        running.emplace_back(pool.start(server.native_handle(), {"", file, i * 1000, data.size() - i * 1000}),
                             std::async(std::launch::async, [c = std::move(client), slow = i % 2 == 0]() mutable {
                                 // The client was moved into the task because its pair ends with
                                 // this pass of the loop. Readers with an even index pause after
                                 // each piece, which keeps their senders waiting for room.
                                 std::string got;
                                 for (;;) {
                                     std::size_t before = got.size();
                                     if (c.receive(got, 1 << 14) != sock::Status::ok || got.size() == before) break;
                                     if (slow) std::this_thread::sleep_for(std::chrono::microseconds(100));
                                 }
                                 return got;
                             }));
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        // get() returns after the reader has met the end of its stream, so the state is looked at
        // without another wait.
        std::string got = running[i].second.get();
        EXPECT_EQ(running[i].first->state(), State::done);
        EXPECT_TRUE(got == chunked(data.substr(i * 1000))) << i << ": " << got.size() << " bytes";
    }
}

TEST_F(SocketSender, AReaderThatStopsHoldsUpNoOtherAndItsCloseEndsTheTransfer) {
    const std::string data = pattern(32 << 20);
    write_file(data);
    // With a single thread, a write that blocked on the unread socket would keep the second
    // transfer from ever finishing.
    Pool pool(1);  // both on one thread
    auto [stalled_server, stalled] = connect();
    auto stuck = pool.start(stalled_server.native_handle(), {"", file, 0, data.size()});
    auto [server, client] = connect();
    auto t = pool.start(server.native_handle(), {"", file, 5, 3000});
    server.close();
    stalled_server.close();
    EXPECT_TRUE(read_all(client) == chunked(data.substr(5, 3000)));
    ASSERT_TRUE(ends(*t));
    EXPECT_EQ(t->state(), State::done);
    // Time enough for the socket buffers to fill. After it the first transfer has sent something
    // but not all 32 MiB, and waits without counting as failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stuck->state(), State::sending);
    const std::uint64_t so_far = stuck->sent();
    EXPECT_GT(so_far, 0u);
    EXPECT_LT(so_far, data.size());
    // Reset rather than closed in order: the unread bytes make the close a reset.
    stalled.close();
    ASSERT_TRUE(ends(*stuck));
    EXPECT_EQ(stuck->state(), State::closed);
}

TEST_F(SocketSender, AFileCutShortFailsTheTransferAndCancelStopsOne) {
    const std::string data = pattern(32 << 20);
    write_file(data);
    Pool pool(1);
    auto [server, client] = connect();
    // A small receive buffer limits what the client's side takes in before anyone reads, so much
    // of the file is still unsent when it is cut.
    int small = 64 * 1024;
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto t = pool.start(server.native_handle(), {"", file, 0, data.size()});
    // Some bytes must be out first, so that the cut meets a transfer under way and not one that
    // has yet to start.
    ASSERT_TRUE(test::wait_for_condition([&] { return t->sent() > 0; }));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    // Reading starts after the cut. It makes room for the sender, which can then go on to the
    // place where the file now ends.
    auto reading = std::async(std::launch::async, [&c = client] { return read_all(c); });
    ASSERT_TRUE(ends(*t));
    EXPECT_EQ(t->state(), State::failed);
    EXPECT_EQ(t->error(), "Could not read file: it ended early");
    // The reader waits for the end of the stream, so this handle must be closed before its result
    // is fetched.
    server.close();
    EXPECT_LT(reading.get().size(), chunked(data).size());

    // A start past a file's end fails at once, before any byte.
    auto [server2, client2] = connect();
    // The file has 4096 bytes by now, so the range from 4000 to 5000 finds 96 of its 1000 bytes.
    // Not even the head is sent.
    auto late = pool.start(server2.native_handle(), {"HEAD", file, 4000, 1000});
    ASSERT_TRUE(ends(*late));
    EXPECT_EQ(late->state(), State::failed);
    EXPECT_EQ(late->sent(), 0u);

    // Restores the full length and opens the file anew for the cancelled transfer.
    write_file(data);
    auto [server3, client3] = connect();
    auto cancelled = pool.start(server3.native_handle(), {"", file, 0, data.size()});
    ASSERT_TRUE(test::wait_for_condition([&] { return cancelled->sent() > 0; }));
    cancelled->cancel();
    ASSERT_TRUE(ends(*cancelled));
    // Cancelling ends in the same state as a read error; the error text tells them apart.
    EXPECT_EQ(cancelled->state(), State::failed);
    EXPECT_EQ(cancelled->error(), "cancelled");
    // Its handle is given back: with ours closed too, the client sees the end.
    server3.close();
    std::string rest = read_all(client3);
    EXPECT_LT(rest.size(), chunked(data).size());
}

TEST_F(SocketSender, APoolThatGoesAwayStopsItsTransfers) {
    const std::string data = pattern(32 << 20);
    write_file(data);
    auto [server, client] = connect();
    std::shared_ptr<Transfer> t;
    {
        // The inner scope destroys the pool while the transfer is under way. The shared pointer
        // keeps the transfer readable, and its state is checked without a wait because the
        // destructor must have settled it.
        Pool pool(1);
        t = pool.start(server.native_handle(), {"", file, 0, data.size()});
        ASSERT_TRUE(test::wait_for_condition([&] { return t->sent() > 0; }));
    }
    EXPECT_EQ(t->state(), State::failed);
    server.close();
    EXPECT_LT(read_all(client).size(), chunked(data).size());
}

}  // namespace
}  // namespace qv::platform::socket_sender
