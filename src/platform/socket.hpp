// TCP sockets: listeners and connections, blocking or not, with keep-alive, and a wait on several
// of them at once. The one door to the operating system's sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform::socket {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Status {
    ok,           // something was transferred
    would_block,  // nothing now (non-blocking socket, or a time-out ran out)
    closed,       // the peer closed the connection (or it was reset)
    failed,       // another failure
};

class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A blocking connection to host:port; throws Error with the reason.
    static Connection connect(const std::string& host, std::uint16_t port);

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }

    void set_non_blocking(bool on);
    // Probes an idle peer after `idle_seconds`, every `interval_seconds`, and reports the connection
    // closed after `count` unanswered probes.
    void set_keep_alive(bool on, int idle_seconds = 60, int interval_seconds = 10, int count = 6);
    void set_no_delay(bool on);

    // Appends at most `max_bytes` to `out`.
    Status receive(std::string& out, std::size_t max_bytes);
    // Sends from the start of `data`; `sent` is how many bytes went out. Never raises SIGPIPE.
    Status send(std::string_view data, std::size_t& sent);
    // Blocking: reads up to a line feed (not kept, nor a carriage return before it) or until the
    // time-out (nothing yet). Bytes after the line stay for the next call.
    std::pair<Status, std::string> receive_line(double timeout_seconds, std::size_t max_bytes = 65536);
    // Blocking until the whole of `data` went out or a failure.
    Status send_all(std::string_view data);

    // The peer's address and port joined by ":" ("?" once closed).
    std::string peer_name() const;
    // Closes; "true", or the failure's text.
    std::string close();

    // The system's text of the last failure of this connection.
    const std::string& last_error() const { return last_error_; }

private:
    int fd_ = -1;
    std::string pending_line_;
    std::string last_error_;
};

class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Listener& operator=(Listener&& o) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens; port 0 lets the system choose. Throws Error with the system's reason
    // ("Address already in use").
    static Listener bind(const std::string& host, std::uint16_t port, int backlog = 512);

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }
    void set_non_blocking(bool on);

    // A waiting connection, or nothing (non-blocking listener with none waiting, or the time-out
    // of a blocking wait ran out: `timeout_seconds` applies to blocking listeners only).
    std::optional<Connection> accept(std::optional<double> timeout_seconds = std::nullopt);

    // The bound address and port.
    std::string address() const;
    std::uint16_t port() const;
    void close();

private:
    int fd_ = -1;
};

// Waiting on several sockets at once.
struct PollItem {
    int handle = -1;
    bool want_read = true;
    bool want_write = false;
    // Results.
    bool readable = false;
    bool writable = false;
    bool hung_up = false;
};
// Waits at most `timeout_seconds` (0: just looks) until one of the items is ready; how many are.
int poll(std::vector<PollItem>& items, double timeout_seconds);

// Raises the soft limit of open files to the hard limit; the new soft limit.
std::uint64_t raise_open_file_limit();

}  // namespace qv::platform::socket
