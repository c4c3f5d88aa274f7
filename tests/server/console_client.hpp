// A plain TCP client of the admin console on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv::test {

// One connection carries one command: the constructor connects, send writes exactly the bytes
// given, and read_all gathers the answer until the peer closes. The object owns the socket, so
// copying is deleted; a copy would close the same descriptor twice.
class ConsoleClient {
public:
    explicit ConsoleClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    }
    ~ConsoleClient() { ::close(fd_); }
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of killing the
    // test with SIGPIPE.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the console closes; nothing when it did not close in time.
    std::optional<std::string> read_all(double timeout = 20) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            // Taken from the fixed deadline in each round, so slowly trickling bytes cannot extend
            // the wait.
            int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // 0 is an orderly close and -1 an error such as a reset; both end the answer.
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

}  // namespace qv::test
