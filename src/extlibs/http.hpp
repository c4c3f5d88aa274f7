// A small HTTP/1.1 server for one thread that never blocks: each `run_once` accepts new
// connections and advances every open one a little. A connection carries one request
// ("Connection: close") and is served by a coroutine task of its own; handlers are coroutines
// too and may wait by yielding (`co_await http::next()`), so a slow client or a waiting handler
// never stalls the others. Plain HTTP, HTTPS on a second port, or both.
//
//     http::HTTP server({.port = 8001, .allow_cors = true});
//     server.handlers.push_back({"/get_replay/...", [](http::Request& r) -> http::Co<http::Result> {
//         co_return http::HTTP::file("server/replays/" + r.captures[0], r.headers, r.request_headers);
//     }});
//     for (;;) server.run_once();
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform::fs {
class Reader;
}

namespace qv::extlibs::http {

// ---------------------------------------------------------------------------------------------
// Coroutines of the server's tasks. A `Co<T>` starts when it is awaited (or, for a task, when
// the server first resumes it); `co_await next()` anywhere inside suspends the whole task until
// the next pass.

namespace detail {
// The innermost suspended coroutine of the task the server is running.
inline thread_local std::coroutine_handle<>* current_leaf = nullptr;
}  // namespace detail

struct Next {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const noexcept {
        if (detail::current_leaf) *detail::current_leaf = h;
    }
    void await_resume() const noexcept {}
};
inline Next next() { return {}; }

template <class T>
class [[nodiscard]] Co {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> continuation;

        Co get_return_object() { return Co(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(Handle h) noexcept {
                auto c = h.promise().continuation;
                return c ? c : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        template <class U>
        void return_value(U&& v) {
            value.emplace(std::forward<U>(v));
        }
        void unhandled_exception() { error = std::current_exception(); }
    };

    Co() = default;
    explicit Co(Handle h) : h_(h) {}
    Co(Co&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Co& operator=(Co&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    ~Co() {
        if (h_) h_.destroy();
    }

    // Awaited from another coroutine: runs this one, which resumes the awaiter when it ends.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        h_.promise().continuation = awaiter;
        return h_;
    }
    T await_resume() {
        if (h_.promise().error) std::rethrow_exception(h_.promise().error);
        return std::move(*h_.promise().value);
    }

    // Driving it as a task: runs it until it yields or ends; an error it ended with escapes.
    bool done() const { return !h_ || h_.done(); }
    void resume() {
        if (!leaf_) leaf_ = h_;
        auto* previous = detail::current_leaf;
        detail::current_leaf = &leaf_;
        leaf_.resume();
        detail::current_leaf = previous;
        if (h_.done() && h_.promise().error) {
            auto e = h_.promise().error;
            h_.promise().error = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    Handle h_;
    std::coroutine_handle<> leaf_;
};

struct Done {};

// ---------------------------------------------------------------------------------------------

// The answer's header map: names are written exactly as stored.
using Headers = std::map<std::string, std::string>;
// The request's headers by lower-case name.
using RequestHeaders = std::map<std::string, std::string>;

// An answer body, piece by piece, each sent exactly as produced: a call appends the next whole
// pieces to `out`, about `budget` bytes of them (at least one piece), and gives whether more
// are to come. Asking in bulk saves a call, an allocation and a copy per piece.
using Body = std::function<bool(std::string& out, std::size_t budget)>;

// A body that is bytes [first, first + count) of a file in chunks of 1024 bytes, as `body` gives
// them: the server may send it from the file without calling `body`.
struct FileChunks {
    std::shared_ptr<platform::fs::Reader> reader;
    std::int64_t first = 0;
    std::uint64_t count = 0;
};

struct BodyAnswer {
    BodyAnswer(Body b = {}, std::string s = {}, std::optional<FileChunks> f = {})
        : body(std::move(b)), status(std::move(s)), file(std::move(f)) {}
    Body body;
    std::string status;  // "" gives "200 OK"
    std::optional<FileChunks> file;
};
// A handler's result: a text answer or a body.
using Result = std::variant<std::string, BodyAnswer>;

struct Request {
    std::vector<std::string> captures;
    Headers& headers;
    const RequestHeaders& request_headers;
    std::optional<std::string> get;  // the query text
    platform::Value post;            // the decoded body (nil when none)
};

using Handler = std::function<Co<Result>(Request&)>;

struct Route {
    std::string pattern;  // "..." segments capture
    Handler handler;
};

struct Options {
    std::string addr = "*";
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> sslport;
    std::optional<std::string> keyfile;
    std::optional<std::string> certfile;
    int log = 0;
    bool allow_cors = false;
    std::string log_module = "http";

    // Limits on what a client may make the server hold or wait for.
    std::size_t max_line_bytes = 8 * 1024;
    std::size_t max_header_count = 100;
    std::size_t max_post_bytes = 64 * 1024;
    double request_timeout_seconds = 30;  // TLS handshake and request, from the connection's accept
    double close_timeout_seconds = 10;    // the client's close after the answer
    // A body handed to a sending thread fails when none of it goes out for this long (the loop
    // waits between passes then, so the count of timed-out attempts alone would take hours).
    double send_stall_timeout_seconds = 60;
    std::size_t max_connections = 1024;
    // Threads that send file bodies of plain connections (0: one per core this process may run
    // on); with `send_threads_off` every body goes out from the server's own thread.
    unsigned send_threads = 0;
    bool send_threads_off = false;
};

class HTTP {
public:
    // Binds the listening sockets at once; throws platform::socket::Error when a port cannot be
    // bound and std::runtime_error "failed to find keyfile <path>" (certfile) or the TLS
    // library's reason when the key and certificate cannot be loaded.
    explicit HTTP(Options options);
    ~HTTP();
    HTTP(const HTTP&) = delete;
    HTTP& operator=(const HTTP&) = delete;

    std::vector<Route> handlers;

    // One pass; true when no connection is open or none is sending a body.
    bool run_once();
    [[noreturn]] void run();

    std::optional<std::uint16_t> port() const;
    std::optional<std::uint16_t> sslport() const;
    std::size_t client_count() const;
    std::size_t task_count() const;
    int working() const;

    // Writes the values, tab-separated, as one log line when `level` is at most the log level.
    void log(int level, const std::vector<std::string>& values) const;

    // A file of the virtual file system as an answer: content type by extension, "range"
    // requests, bodies longer than 1024 bytes chunked and read one piece at a time. Throws when
    // the file cannot be opened.
    static BodyAnswer file(const std::string& path, Headers& headers, const RequestHeaders& request_headers);
    // The content type of a path by its extension.
    static const std::string& mime_type(std::string_view path);

    struct State;

private:
    std::unique_ptr<State> s_;
};

// Pure pieces of the request handling, for the server and its tests.
// '+' to space, then one percent-unescape (bad escapes stay as they are).
std::string unescape(std::string_view s, bool plus_as_space = true);
// Route matching: the captures when `path` matches `pattern`.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path);
// A text body framed for sending: one piece up to 1024 bytes, else chunks (1023 first).
std::vector<std::string> text_pieces(const std::string& text);

}  // namespace qv::extlibs::http
