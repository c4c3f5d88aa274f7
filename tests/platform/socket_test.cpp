/*
 * Exercises the socket wrapper over loopback: a listener and a connected pair exchange bytes and
 * lines, then one end closes and the other must notice. Calls on non-blocking sockets may find
 * nothing yet, so the test repeats them until a condition holds. The second test covers errors
 * thrown at bind and connect.
 */
#include <gtest/gtest.h>

#include "platform/socket.hpp"
#include "support/wait.hpp"

namespace qv::platform::socket {
namespace {

TEST(Socket, ANonBlockingPairTalksAndNoticesTheClose) {
    Listener l = Listener::bind("127.0.0.1", 0);
    ASSERT_NE(l.port(), 0);
    EXPECT_EQ(l.address(), "127.0.0.1");
    l.set_non_blocking(true);
    EXPECT_FALSE(l.accept());
    Connection client = Connection::connect("127.0.0.1", l.port());
    std::optional<Connection> server;
    // The listener does not block, so an empty result means no connection yet and the call is
    // repeated.
    ASSERT_TRUE(test::wait_for_condition([&] { return (server = l.accept()).has_value(); }));
    server->set_non_blocking(true);
    server->set_keep_alive(true, 30, 5, 3);
    EXPECT_EQ(server->peer_name().rfind("127.0.0.1:", 0), 0u);

    std::string got;
    EXPECT_EQ(server->receive(got, 100), Status::would_block);
    EXPECT_EQ(client.send_all("hello\nrest"), Status::ok);
    std::vector<PollItem> items{{server->native_handle()}};
    EXPECT_EQ(poll(items, 5), 1);
    EXPECT_TRUE(items[0].readable);
    // At most 3 bytes are added to the string per call, so the 10 bytes take at least four calls.
    EXPECT_TRUE(test::wait_for_condition([&] {
        server->receive(got, 3);
        return got.size() >= 10;
    }));
    EXPECT_EQ(got, "hello\nrest");

    std::size_t sent = 0;
    EXPECT_EQ(server->send("line one\r\nline", sent), Status::ok);
    // 8 letters and spaces, 2 for the line ending and 4 of the next line: 14 bytes.
    EXPECT_EQ(sent, 14u);
    auto [s1, line] = client.receive_line(5);
    EXPECT_EQ(s1, Status::ok);
    EXPECT_EQ(line, "line one");
    // The four bytes left over have no line ending, so the call runs out of time and does not hand
    // over a partial line.
    auto [s2, none] = client.receive_line(0.01);
    EXPECT_EQ(s2, Status::would_block);

    EXPECT_EQ(client.close(), "true");
    EXPECT_TRUE(test::wait_for_condition([&] { return server->receive(got, 10) == Status::closed; }));
    // Writing to a closed peer reports it instead of raising a signal.
    EXPECT_TRUE(test::wait_for_condition([&] { return server->send("x", sent) == Status::closed; }));
}

TEST(Socket, ATakenPortFailsWithTheSystemsReason) {
    Listener l = Listener::bind("127.0.0.1", 0);
    try {
        Listener again = Listener::bind("127.0.0.1", l.port());
        FAIL() << "bound twice";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Connection::connect("127.0.0.1", 1), Error);
    EXPECT_GT(raise_open_file_limit(), 0u);
}

}  // namespace
}  // namespace qv::platform::socket
