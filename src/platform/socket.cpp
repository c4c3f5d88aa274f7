/*
 * Wraps the system's TCP calls in two owners of a descriptor, one that listens and one that talks,
 * plus a wait over many sockets. Connecting and binding share one address lookup and try its
 * results in turn until one works; accepting wraps the new descriptor in a Connection. Failures to
 * connect, bind or change the blocking mode are thrown as Error, while transfers return a Status
 * and leave the system's text in last_error_. A descriptor of -1 means closed. Reading by line
 * keeps its surplus in pending_line_, which a plain receive does not look at.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qv::platform::socket {

namespace {

std::string system_error(int err) { return std::strerror(err); }

void set_flag(int fd, bool non_blocking) {
    // Reads the flags first, so that only O_NONBLOCK changes and the descriptor's other status
    // flags survive.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) throw Error("fcntl: " + system_error(errno));
    flags = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) throw Error("fcntl: " + system_error(errno));
}

// Converts to poll's milliseconds. Zero, negative and NaN give 0 (just look), so a caller can't
// ask for poll's endless wait by accident. Rounding up keeps a short wait from turning into a busy
// loop: 0.0004 s becomes 1 ms, not 0. The cap at 2000000000 ms stays within an int.
int timeout_ms(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 2e6) return 2000000000;
    return static_cast<int>(std::ceil(seconds * 1000));
}

bool wait_one(int fd, short events, double timeout_seconds) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = ::poll(&p, 1, timeout_ms(timeout_seconds));
    while (rc < 0 && errno == EINTR);
    // An error or a hang-up also counts as ready, so the caller still has to look at what its next
    // receive or send returns.
    return rc > 0;
}

std::string name_of(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
    }
    // IPv6 addresses get no brackets: ::1 on port 80 reads "::1:80". The port is what follows the
    // last colon, which Listener::address relies on.
    return std::string(host) + ":" + std::to_string(port);
}

// Looks up stream addresses of either IP family. The caller owns the list and must release it with
// freeaddrinfo on every path.
addrinfo* resolve(const std::string& host, std::uint16_t port, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    // With a null host, getaddrinfo gives the wildcard address when `passive` is set and the
    // loopback address otherwise.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw Error(host + ": " + gai_strerror(rc));
    return found;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        // Bytes already read from the moved socket belong to its stream, so they go along with the
        // descriptor and replace the ones kept here.
        pending_line_ = std::move(o.pending_line_);
    }
    return *this;
}

Connection Connection::connect(const std::string& host, std::uint16_t port) {
    addrinfo* found = resolve(host, port, false);
    // Holds the latest failure only: when several addresses fail, the error thrown names the last
    // one's reason.
    std::string reason = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = system_error(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            freeaddrinfo(found);
            return Connection(fd);
        }
        // Taken before the close below, which may change errno.
        reason = system_error(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw Error("connect to " + host + ":" + std::to_string(port) + ": " + reason);
}

void Connection::set_non_blocking(bool on) { set_flag(fd_, on); }

void Connection::set_keep_alive(bool on, int idle_seconds, int interval_seconds, int count) {
    int v = on ? 1 : 0;
    // The results of these calls are ignored, so an option that the system refuses leaves the
    // connection usable without it.
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
    if (!on) return;
    // With the default values a silent peer is given up after about 60 + 6 * 10 = 120 seconds.
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void Connection::set_no_delay(bool on) {
    int v = on ? 1 : 0;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

Status Connection::receive(std::string& out, std::size_t max_bytes) {
    if (fd_ < 0) return Status::closed;
    // A recv of zero bytes returns 0, which would read as the peer having closed.
    if (max_bytes == 0) return Status::would_block;
    std::size_t old = out.size();
    // Grows `out` to receive straight into it, then cuts it back to what arrived; on every other
    // outcome it gets its old length again.
    out.resize(old + max_bytes);
    ssize_t n;
    do n = ::recv(fd_, out.data() + old, max_bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        out.resize(old + static_cast<std::size_t>(n));
        return Status::ok;
    }
    out.resize(old);
    if (n == 0) return Status::closed;
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return Status::would_block;
    last_error_ = system_error(err);
    // ETIMEDOUT is how unanswered keep-alive probes show up here, so a vanished peer counts as
    // closed.
    if (err == ECONNRESET || err == ENOTCONN || err == EPIPE || err == ETIMEDOUT) return Status::closed;
    return Status::failed;
}

// Keeps sending until the data is out or the socket takes no more. On a non-blocking socket ok can
// therefore mean a part only, and `sent` must be checked; it can also be above zero when closed or
// failed is returned.
Status Connection::send(std::string_view data, std::size_t& sent) {
    sent = 0;
    if (fd_ < 0) return Status::closed;
    while (sent < data.size()) {
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return sent ? Status::ok : Status::would_block;
        last_error_ = system_error(err);
        if (err == ECONNRESET || err == EPIPE || err == ENOTCONN) return Status::closed;
        return Status::failed;
    }
    return Status::ok;
}

// Looks in pending_line_ before waiting, so a line that is already there is returned even with a
// time-out of 0. The deadline covers the whole call, however many pieces the line arrives in.
// After a time-out or a close, the unfinished bytes stay in the buffer.
std::pair<Status, std::string> Connection::receive_line(double timeout_seconds, std::size_t max_bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        if (auto nl = pending_line_.find('\n'); nl != std::string::npos) {
            std::string line = pending_line_.substr(0, nl);
            // For "ab\r\ncd" the line feed is at 3: the line is cut to "ab\r", then to "ab", and
            // "cd" stays for the next call.
            pending_line_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {Status::ok, line};
        }
        // The buffer is not emptied here, so later calls with the same limit fail in the same way.
        if (pending_line_.size() >= max_bytes) {
            last_error_ = "line too long";
            return {Status::failed, {}};
        }
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !wait_one(fd_, POLLIN, left)) return {Status::would_block, {}};
        // Asks for no more than the limit leaves, so the buffer can't grow past max_bytes; the
        // check above keeps this difference above zero. A would_block result just goes round again
        // until the deadline.
        Status s = receive(pending_line_, std::min<std::size_t>(4096, max_bytes - pending_line_.size()));
        if (s == Status::closed || s == Status::failed) return {s, {}};
    }
}

Status Connection::send_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t sent = 0;
        Status s = send(data.substr(done), sent);
        done += sent;
        if (s == Status::closed || s == Status::failed) return s;
        // The second only bounds one wait; there is no limit overall, so a peer that stops reading
        // without closing holds the caller here.
        if (s == Status::would_block) wait_one(fd_, POLLOUT, 1);
    }
    return Status::ok;
}

std::string Connection::peer_name() const {
    if (fd_ < 0) return "?";
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    return name_of(addr);
}

std::string Connection::close() {
    if (fd_ < 0) return "closed";
    // Forgets the descriptor before closing it, whatever close returns: the number may soon belong
    // to another file, which the destructor must not close.
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? std::string("true") : system_error(errno);
}

// ---------------------------------------------------------------------------------------------

Listener::~Listener() { close(); }

Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Listener Listener::bind(const std::string& host, std::uint16_t port, int backlog) {
    // "*" becomes an empty host, which resolve turns into the wildcard address.
    addrinfo* found = resolve(host == "*" ? std::string() : host, port, true);
    std::string reason = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = system_error(errno);
            continue;
        }
        int one = 1;
        // Lets a restarted server bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Stops at the first address that both binds and listens, so a host with several addresses
        // is served on one of them.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
            freeaddrinfo(found);
            Listener l;
            l.fd_ = fd;
            return l;
        }
        reason = system_error(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw Error(reason);
}

void Listener::set_non_blocking(bool on) { set_flag(fd_, on); }

std::optional<Connection> Listener::accept(std::optional<double> timeout_seconds) {
    if (fd_ < 0) return std::nullopt;
    if (timeout_seconds && !wait_one(fd_, POLLIN, *timeout_seconds)) return std::nullopt;
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // On Linux the new socket does not inherit O_NONBLOCK, so the connection starts out
        // blocking even from a non-blocking listener.
        if (fd >= 0) return Connection(fd);
        // ECONNABORTED means that a waiting peer gave up before it was accepted; the next one in
        // the queue may be fine.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // EAGAIN: none waiting; EMFILE and the like: try again at a later call.
        return std::nullopt;
    }
}

std::string Listener::address() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    std::string n = name_of(addr);
    return n.substr(0, n.rfind(':'));
}

// Asks the system rather than remembering bind's argument, so after binding port 0 this is the
// port that was chosen.
std::uint16_t Listener::port() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
}

void Listener::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// ---------------------------------------------------------------------------------------------

int poll(std::vector<PollItem>& items, double timeout_seconds) {
    std::vector<pollfd> fds(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The system's poll skips negative handles, so an item left at -1 reports nothing.
        fds[i].fd = items[i].handle;
        fds[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0));
    }
    int rc;
    do rc = ::poll(fds.data(), fds.size(), timeout_ms(timeout_seconds));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw Error("poll: " + system_error(errno));
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].readable = fds[i].revents & POLLIN;
        items[i].writable = fds[i].revents & POLLOUT;
        // Hang-ups and errors are reported even for an item that wants neither reading nor
        // writing.
        items[i].hung_up = fds[i].revents & (POLLHUP | POLLERR);
    }
    return rc;
}

// A process may raise its soft limit up to the hard one without privileges. If that fails the old
// soft limit is returned, and 0 if the limits can't be read.
std::uint64_t raise_open_file_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
    if (r.rlim_cur < r.rlim_max) {
        rlimit want = r;
        want.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) r = want;
    }
    return r.rlim_cur;
}

}  // namespace qv::platform::socket
