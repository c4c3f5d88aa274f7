// Fetches one file whole and by 1 MiB ranges from several HTTP(S) servers with 1 and with 50
// concurrent clients (a thread each, one request per connection); prints throughput and p99
// latency, and the ratio of each server to the first. Bodies are decoded (length or chunks) and
// counted, so a server that sends wrong framing or too few bytes fails the run.
//
//   web_load <seconds per run> [--whole|--ranges] [--clients=N] [--target=RATIO] <name>=<url> ...
//
// Written in C++ so that the client, not the server, is never what limits the figure: a client
// in an interpreter spends far longer decoding 1 KiB chunks than a server spends writing them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// With ranges of 1 MiB, the last possible range ends just inside 20 MiB. The fetched file must be
// at least that long, or a range near the end comes back short and fails the run.
constexpr std::int64_t file_span = 19 << 20;  // where ranges start: the first 19 MiB
constexpr std::int64_t range_size = 1 << 20;

struct Url {
    bool tls = false;
    std::string host;
    int port = 80;
    std::string path;
};

Url parse_url(const std::string& u) {
    Url r;
    std::string rest;
    if (u.rfind("https://", 0) == 0) {
        r.tls = true;
        r.port = 443;
        rest = u.substr(8);
    } else if (u.rfind("http://", 0) == 0) {
        rest = u.substr(7);
    } else {
        throw std::runtime_error("not an http(s) URL: " + u);
    }
    std::size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    r.path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::size_t colon = hostport.find(':');
    r.host = hostport.substr(0, colon);
    if (colon != std::string::npos) r.port = std::atoi(hostport.c_str() + colon + 1);
    return r;
}

SSL_CTX* client_context() {
    // A static local is initialised once even when many threads arrive together, so the
    // connections share one context instead of building one per request.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return c;
    }();
    return ctx;
}

// One connection, plain or TLS, blocking.
class Conn {
public:
    explicit Conn(const Url& url) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(url.port));
        // inet_pton accepts numeric addresses only and does no name lookup, so localhost is
        // translated here and any other host name throws.
        if (inet_pton(AF_INET, url.host == "localhost" ? "127.0.0.1" : url.host.c_str(), &a.sin_addr) != 1)
            throw std::runtime_error("not an IPv4 address: " + url.host);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
        int one = 1;
        // Without this option the system may hold back small writes to merge them, which would add
        // waiting time to the measured latency.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (url.tls) {
            ssl_ = SSL_new(client_context());
            SSL_set_fd(ssl_, fd_);
            if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
        }
    }
    ~Conn() {
        // The TLS object uses the descriptor, so it is freed before the descriptor is closed.
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is ruled out because two objects would close the same descriptor.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // A single write may take only part of the data, so the loop goes on from where the last one
    // stopped.
    void write_all(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            long n = ssl_ ? SSL_write(ssl_, s.data() + done, static_cast<int>(s.size() - done))
                          : ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // Some bytes, or 0 at the end.
    std::size_t read_some(char* buf, std::size_t n) {
        if (ssl_) {
            int r = SSL_read(ssl_, buf, static_cast<int>(n));
            if (r > 0) return static_cast<std::size_t>(r);
            int e = SSL_get_error(ssl_, r);
            // A connection that breaks off counts as the end, like an orderly close. If a line or
            // a counted body is still incomplete, Stream notices the missing bytes and throws.
            if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) return 0;
            throw std::runtime_error("TLS read failed");
        }
        for (;;) {
            ssize_t r = ::recv(fd_, buf, n, 0);
            if (r >= 0) return static_cast<std::size_t>(r);
            // A signal interrupted the call before any data came, so it is simply repeated.
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return 0;
            throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
        }
    }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// A buffered reader over a connection.
class Stream {
public:
    // One buffer per client thread for all its requests: a fresh one each time would cost the
    // client a mapping and its page faults per request, which weighs most on the fastest server.
    explicit Stream(Conn& c) : c_(c), buf_(buffer()) {}

    // Adds more bytes behind the unread ones, which lie between pos_ and end_; false means the
    // connection has ended. An empty buffer starts again at the front, and unread bytes are moved
    // there only when no room is left behind them.
    bool fill() {
        if (pos_ == end_) pos_ = end_ = 0;
        if (end_ == buf_.size()) {
            // The old and new places can overlap, which memmove allows and memcpy does not.
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        std::size_t n = c_.read_some(buf_.data() + end_, buf_.size() - end_);
        end_ += n;
        return n > 0;
    }
    std::string line() {
        for (;;) {
            // The search restarts at pos_ after each fill(), because fill() may have moved the
            // unread bytes and an earlier pointer would be stale.
            char* lf = static_cast<char*>(std::memchr(buf_.data() + pos_, '\n', end_ - pos_));
            if (lf) {
                std::size_t at = static_cast<std::size_t>(lf - buf_.data());
                std::string s(buf_.data() + pos_, at - pos_);
                pos_ = at + 1;
                // Drops the CR of a CRLF ending, so the blank line that ends the headers comes
                // back as an empty string.
                if (!s.empty() && s.back() == '\r') s.pop_back();
                return s;
            }
            if (!fill()) throw std::runtime_error("connection ended inside a line");
        }
    }
    // Skips exactly n bytes.
    void skip(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == end_ && !fill()) throw std::runtime_error("connection ended inside the body");
            std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
            pos_ += k;
            n -= k;
        }
    }
    // Skips everything to the end; how many bytes.
    std::uint64_t drain() {
        std::uint64_t n = end_ - pos_;
        pos_ = end_;
        while (fill()) {
            n += end_ - pos_;
            pos_ = end_;
        }
        return n;
    }

private:
    static std::vector<char>& buffer() {
        thread_local std::vector<char> b(256 * 1024);
        return b;
    }
    Conn& c_;
    std::vector<char>& buf_;
    std::size_t pos_ = 0, end_ = 0;
};

// One request; the body bytes received (decoded).
std::uint64_t fetch(const Url& url, const std::string& range) {
    Conn c(url);
    // Connection: close matches the one request per connection, and it makes the end of the
    // connection mark the end of a body that has neither a length nor chunks.
    std::string req = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + "\r\nConnection: close\r\n";
    if (!range.empty()) req += "Range: " + range + "\r\n";
    req += "\r\n";
    c.write_all(req);
    Stream s(c);
    std::string status = s.line();
    // Both codes are accepted here. If a server ignores the range and sends the whole file, the
    // byte count in run() exposes it.
    if (status.find(" 200") == std::string::npos && status.find(" 206") == std::string::npos)
        throw std::runtime_error("unexpected status: " + status);
    bool chunked = false;
    long long length = -1;
    for (;;) {
        std::string h = s.line();
        if (h.empty()) break;
        // Header names are case-insensitive, so the line is lowercased before it is compared.
        for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (h.rfind("transfer-encoding:", 0) == 0 && h.find("chunked") != std::string::npos) chunked = true;
        // 15 is the length of "content-length:", and atoll skips the blank after it. A length of
        // -1 means that the header did not appear.
        if (h.rfind("content-length:", 0) == 0) length = std::atoll(h.c_str() + 15);
    }
    // Chunked framing is checked first and wins over a content length, as HTTP/1.1 requires.
    if (chunked) {
        std::uint64_t total = 0;
        for (;;) {
            std::string size = s.line();
            char* end = nullptr;
            // The size is hexadecimal, so "400" means 1024 bytes. Parsing stops at the first other
            // character, which passes over an extension after a semicolon; a line with no digits
            // at all is an error.
            unsigned long long n = std::strtoull(size.c_str(), &end, 16);
            if (end == size.c_str()) throw std::runtime_error("bad chunk size: " + size);
            if (n == 0) {
                s.line();
                return total;
            }
            s.skip(n);
            // The line end behind the data belongs to the framing, so it is read but not counted.
            // If the chunk was longer than its stated size, leftover data shows up here.
            if (!s.line().empty()) throw std::runtime_error("chunk not followed by CRLF");
            total += n;
        }
    }
    if (length >= 0) {
        s.skip(static_cast<std::uint64_t>(length));
        return static_cast<std::uint64_t>(length);
    }
    return s.drain();
}

struct Figures {
    double mbps;
    double p99;
};

// Starts one thread per client, each fetching again and again until the time is up, then merges
// their figures. expect is the size of the whole file; 0 turns the size check off for whole
// fetches.
Figures run(const Url& url, int clients, double seconds, bool ranged, std::uint64_t expect) {
    auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> failed{false};
    std::string failure;
    auto worker = [&](int i) {
        std::vector<double> mine;
        std::uint64_t bytes = 0;
        try {
            // The time is checked only before a request, so one already started is completed and
            // counted. That is why elapsed is measured afterwards and not taken from seconds.
            for (std::int64_t k = 0; Clock::now() < stop; ++k) {
                std::string range;
                std::uint64_t want = expect;
                if (ranged) {
                    // Spreads the starts over the file in a fixed pattern, so each server gets the
                    // same sequence of ranges per client. Client 1 at its second request (k = 1)
                    // starts at 7919 + 104729 = 112648 and asks for bytes 112648-1161223.
                    std::int64_t start = (i * 7919LL + k * 104729LL) % file_span;
                    range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + range_size - 1);
                    want = range_size;
                }
                auto t = Clock::now();
                std::uint64_t n = fetch(url, range);
                if (want && n != want)
                    throw std::runtime_error("got " + std::to_string(n) + " bytes, not " + std::to_string(want));
                mine.push_back(std::chrono::duration<double>(Clock::now() - t).count());
                bytes += n;
            }
        } catch (const std::exception& e) {
            std::lock_guard g(lock);
            // exchange returns the old value, so only the first failure stores its message. The
            // other clients go on until the time is up.
            if (!failed.exchange(true)) failure = e.what();
        }
        total += bytes;
        std::lock_guard g(lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
    };
    auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    // Thrown here, after the joins, because an exception cannot leave a worker thread without
    // ending the program. One failed client thus discards the figures of the whole run.
    if (failed) throw std::runtime_error(failure);
    std::sort(latencies.begin(), latencies.end());
    // Index size * 99 / 100 of the sorted list: 200 latencies give index 198, the second largest.
    // With fewer than 101 values this is simply the maximum.
    double p99 = latencies.empty() ? 0 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    // Throughput is in millions of bytes per second, while the ranges are sized in MiB.
    return {static_cast<double>(total.load()) / elapsed / 1e6, p99};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: web_load <seconds per run> [--whole|--ranges] [--clients=N] <name>=<url> ...\n");
        return 2;
    }
    try {
        double seconds = std::atof(argv[1]);
        std::vector<std::pair<std::string, Url>> servers;
        // false stands for whole fetches and true for ranges. Without options both are run, each
        // with 1 and with 50 clients; an option replaces the list with a single entry.
        std::vector<bool> modes{false, true};
        std::vector<int> counts{1, 50};
        double target = 0;  // the throughput ratio the others must reach, when given
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--whole" || a == "--ranges") {
                modes = {a == "--ranges"};
                continue;
            }
            if (a.rfind("--target=", 0) == 0) {
                target = std::atof(a.c_str() + 9);
                continue;
            }
            if (a.rfind("--clients=", 0) == 0) {
                counts = {std::atoi(a.c_str() + 10)};
                continue;
            }
            // Splits at the first equals sign, so a URL may contain more of them in its query.
            std::size_t eq = a.find('=');
            servers.emplace_back(a.substr(0, eq), parse_url(a.substr(eq + 1)));
        }
        // Every server must give the same whole size as the first.
        std::uint64_t size = fetch(servers[0].second, "");
        for (bool ranged : modes) {
            for (int clients : counts) {
                std::vector<Figures> results;
                // The servers are measured one after another, so they do not compete with each
                // other for the machine.
                for (auto& [name, url] : servers) results.push_back(run(url, clients, seconds, ranged, size));
                for (std::size_t i = 0; i < servers.size(); ++i) {
                    // The first server is the baseline and shows x1.00. A throughput ratio above 1
                    // is better than the baseline, while a p99 ratio above 1 is slower.
                    double ratio = results[i].mbps / results[0].mbps;
                    std::printf("%-6s %-12s clients %2d: %8.1f MB/s  p99 %7.3f s  throughput x%.2f  p99 x%.2f of %s",
                                ranged ? "ranges" : "whole", servers[i].first.c_str(), clients, results[i].mbps,
                                results[i].p99, ratio, results[i].p99 / results[0].p99, servers[0].first.c_str());
                    // The target concerns throughput alone and is not applied to the baseline
                    // itself. A server that falls short is marked in the output, but the exit
                    // status does not change.
                    if (target > 0 && i > 0) std::printf("  (target x%.2f: %s)", target, ratio >= target ? "met" : "short");
                    std::printf("\n");
                    std::fflush(stdout);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_load: %s\n", e.what());
        return 1;
    }
}
