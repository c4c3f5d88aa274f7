/*
 * Serves HTTP/1.1, and HTTPS when a key, a certificate and a port for it are set, by running one
 * coroutine per connection on the caller's thread. Each run_once accepts at most one connection
 * per listener, resumes the unfinished tasks and then polls the sockets. A task does the handshake
 * if needed, reads one request, has a route's handler answer it, sends the answer and closes.
 * `co_await next()` hands the thread back until a later pass, so code between two of them holds up
 * every other connection. File bodies on plain connections can go to sending threads while their
 * task watches the progress.
 */
#include "extlibs/http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "async.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"
#include "platform/socket.hpp"
#include "platform/socket_sender.hpp"
#include "platform/timer.hpp"
#include "platform/tls.hpp"

namespace qv::extlibs::http {

namespace sock = platform::socket;
namespace tls = platform::tls;
namespace sender = platform::socket_sender;

namespace {

// Texts up to this size go out whole with a content-length, longer ones in chunks. text_pieces and
// handle_request both test it and must agree, or the header would not fit the body.
constexpr std::size_t piece_size = 1024;
constexpr std::size_t read_size = 16 * 1024;
// Counts tries, not time. `send` adds up all its unfinished writes, while the body loops in
// handle_client start again at 0 whenever bytes have gone out.
constexpr long max_send_attempts = 10'000'000;
// A body is asked for this much at a time while less than it waits to be sent, and one
// connection sends at most `pass_bytes` a pass so that a fast reader does not hold up the others.
constexpr std::size_t fill_bytes = 128 * 1024;
constexpr std::size_t pass_bytes = 1024 * 1024;

std::string lower(std::string s) {
    // tolower accepts only unsigned char values and EOF, so a negative char has to be converted
    // first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

std::string hex(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

// One chunk of the chunked transfer coding, with its size in hex: 1023 bytes are announced as 3ff.
// Empty input would give the mark that ends the whole body, so callers must not pass it for a
// piece of data.
std::string chunk(std::string_view bytes) { return hex(bytes.size()) + "\r\n" + std::string(bytes) + "\r\n"; }

}  // namespace

// Decodes percent escapes byte by byte: "%41" becomes 4 * 16 + 1 = 65, the letter A. An escape
// that is cut short or has a wrong digit is copied as it stands, so decoding cannot fail.
std::string unescape(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && digit(s[i + 1]) >= 0 && digit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(digit(s[i + 1]) * 16 + digit(s[i + 2])));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Compares segment by segment, with "..." in the pattern standing for exactly one segment of the
// path, which is captured. "/a/..." matches "/a/b/" and captures "b", as one trailing slash is
// dropped on both sides, but it does not match "/a/b/c". A match without captures gives an empty
// vector, which differs from nullopt.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
    auto segments = [](std::string_view s) {
        if (!s.empty() && s.back() == '/') s.remove_suffix(1);
        std::vector<std::string_view> out;
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = s.find('/', start);
            out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        return out;
    };
    auto p = segments(pattern);
    auto q = segments(path);
    if (p.size() != q.size()) return std::nullopt;
    std::vector<std::string> captures;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == "...") captures.emplace_back(q[i]);
        else if (p[i] != q[i]) return std::nullopt;
    }
    return captures;
}

// A short text is returned raw, a longer one already framed as chunks with the end mark as the
// last piece. 2500 bytes give chunks of 1023, 1024 and 453 bytes and then the end mark, four
// pieces in all.
std::vector<std::string> text_pieces(const std::string& text) {
    if (text.size() <= piece_size) return {text};
    std::vector<std::string> out;
    std::string_view rest(text);
    std::size_t first = piece_size - 1;
    out.push_back(chunk(rest.substr(0, first)));
    rest.remove_prefix(first);
    while (!rest.empty()) {
        std::size_t n = std::min(rest.size(), piece_size);
        out.push_back(chunk(rest.substr(0, n)));
        rest.remove_prefix(n);
    }
    out.push_back("0\r\n\r\n");
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// One connection's socket and buffers, shared by its task and the client list. `in` holds bytes
// received but not yet consumed, so what arrives after one line stays there for the next receive.
// `tls` stays null on plain connections, and being declared after `socket` it is destroyed before
// it.
struct Conn {
    sock::Connection socket;
    std::unique_ptr<tls::Session> tls;
    std::string in;
    double deadline = 0;
    std::string peer;
    bool in_clients = false;

    sock::Status read_some() {
        return tls ? tls->receive(in, read_size) : socket.receive(in, read_size);
    }
    sock::Status write(std::string_view data, std::size_t& sent) {
        return tls ? tls->send(data, sent) : socket.send(data, sent);
    }
    std::string error() const { return tls && !tls->last_error().empty() ? tls->last_error() : socket.last_error(); }
};
using ConnPtr = std::shared_ptr<Conn>;

// A body handed to the sending threads, for as long as its task waits on it: a task that ends
// early (its server goes away) stops the transfer.
struct Handed {
    std::shared_ptr<sender::Transfer> transfer;
    // Refers to State::delegated. Raising it in the constructor and lowering it in the destructor
    // keeps the count right on every way out, exceptions included.
    int& delegated;
    Handed(std::shared_ptr<sender::Transfer> t, int& d) : transfer(std::move(t)), delegated(d) { ++delegated; }
    ~Handed() {
        if (transfer->state() == sender::Transfer::State::sending) transfer->cancel();
        --delegated;
    }
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
};

// What `receive` and `send` give back: data, or nothing and the reason.
struct Received {
    // Test the optional, not the text: an empty string is a valid result, such as the blank line
    // that ends the headers.
    std::optional<std::string> data;
    std::string reason;
    sock::Status status = sock::Status::ok;
};

}  // namespace

// Everything the coroutines share. They keep a pointer to this object, so it lives on the heap at
// a fixed address and has to outlive them; `tasks` is declared after the counters and lists the
// tasks use, so it is destroyed before those.
struct HTTP::State {
    HTTP* self = nullptr;
    Options options;
    log::Logger logger{"http"};
    sock::Listener plain;
    sock::Listener secure;
    std::unique_ptr<tls::ServerContext> context;
    std::vector<ConnPtr> clients;
    int working = 0;
    // File bodies of plain connections go out from these threads (made at the first); `delegated`
    // of the `working` connections are waiting on them. Declared before the tasks, which stop
    // their transfers when they go first.
    std::unique_ptr<sender::Pool> senders;
    int delegated = 0;
    // `conn` is kept beside the coroutine so that `report` can still close the socket after the
    // coroutine has thrown.
    struct Task {
        Co<Done> co;
        ConnPtr conn;
    };
    // Held by pointer, so a Task stays in place when the vector grows or another task is erased.
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<sock::PollItem> poll_items;
    // Whether the last pass's look saw a connection waiting (at first: look by accepting).
    bool plain_waiting = true;
    bool secure_waiting = true;

    void log(int level, const std::vector<std::string>& values) const {
        if (level <= options.log) log::write_line(logger.module(), values);
    }

    void remove_client(const ConnPtr& c) {
        // Both the normal end of a task and `report` come here, also for a connection that never
        // got into the list, so the flag makes extra calls harmless.
        if (!c->in_clients) return;
        c->in_clients = false;
        clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
    }

    // Reads a line (`amount` empty) or that many bytes.
    Co<Received> receive(ConnPtr c, std::optional<std::size_t> amount, bool timed = true) {
        // Yields once even if the buffer already holds the answer, so a client that sends many
        // lines at once gets one line per pass.
        co_await next();
        for (;;) {
            if (!amount) {
                std::size_t lf = c->in.find('\n');
                if (lf != std::string::npos && lf <= options.max_line_bytes) {
                    std::string line = c->in.substr(0, lf);
                    c->in.erase(0, lf + 1);
                    // Removes every carriage return in the line, not just the one before the line
                    // feed.
                    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
                    co_return Received{std::move(line), {}};
                }
                // Stops the buffer from growing without end when no line feed comes. It also
                // catches a line feed that lies beyond the limit.
                if (c->in.size() > options.max_line_bytes) co_return Received{std::nullopt, "line too long", sock::Status::failed};
            } else if (c->in.size() >= *amount) {
                std::string bytes = c->in.substr(0, *amount);
                c->in.erase(0, *amount);
                co_return Received{std::move(bytes), {}};
            }
            sock::Status st = c->read_some();
            if (st == sock::Status::ok) continue;
            if (st == sock::Status::would_block) {
                // The deadline is tested only when the socket has nothing to give, so data that
                // has already arrived is still used after it. It is a fixed point in time for the
                // whole request and does not move with each line.
                if (timed && platform::timer::now() > c->deadline)
                    co_return Received{std::nullopt, "timeout", sock::Status::failed};
                co_await next();
                continue;
            }
            co_return Received{std::nullopt, st == sock::Status::closed ? "closed" : c->error(), st};
        }
    }

    // Writes all of `data`, yielding whenever the socket takes only a part. On success the result
    // holds the byte count as text; empty data succeeds at once with "0".
    Co<Received> send(ConnPtr c, std::string data) {
        std::size_t offset = 0;
        long attempts = 0;
        while (offset < data.size()) {
            std::size_t sent = 0;
            sock::Status st = c->write(std::string_view(data).substr(offset), sent);
            offset += sent;
            // Tested before the status, so a write that took the last bytes counts as success
            // whatever it reports.
            if (offset == data.size()) break;
            if (st == sock::Status::ok || st == sock::Status::would_block) {
                if (++attempts > max_send_attempts) co_return Received{std::nullopt, "timeout", sock::Status::failed};
                co_await next();
                continue;
            }
            co_return Received{std::nullopt, st == sock::Status::closed ? "closed" : c->error(), st};
        }
        co_return Received{std::to_string(data.size()), {}};
    }

    // Fills `headers` and gives back the body's source and the status; nothing is sent here. Both
    // header maps are references into handle_client's frame, which stays alive because it awaits
    // this coroutine.
    Co<BodyAnswer> handle_request(std::string path, Headers& headers, RequestHeaders& request_headers,
                                  std::optional<std::string> get, platform::Value post) {
        headers["cache-control"] = "no-cache, no-store, must-revalidate";
        headers["pragma"] = "no-cache";
        headers["expires"] = "0";
        // The first matching route wins, so the order of the handlers matters. That is also why
        // `get` and `post` may be moved into the request: no later route is tried.
        for (auto& route : self->handlers) {
            auto captures = match(route.pattern, path);
            if (!captures) continue;
            Request r{std::move(*captures), headers, request_headers, std::move(get), std::move(post)};
            Result result = co_await route.handler(r);
            if (auto* text = std::get_if<std::string>(&result)) {
                // Only a default: a content type set by the handler under this name is kept.
                if (!headers.count("content-type")) headers["content-type"] = "text/plain";
                auto pieces = std::make_shared<std::vector<std::string>>(text_pieces(*text));
                if (text->size() <= piece_size) headers["content-length"] = std::to_string(text->size());
                else headers["transfer-encoding"] = "chunked";
                auto index = std::make_shared<std::size_t>(0);
                // Adds whole pieces until the budget is reached, so the last one may go past it,
                // and returns whether more are left. The position sits behind a shared pointer, so
                // a copy of the callable goes on where the other stopped.
                co_return BodyAnswer{[pieces, index](std::string& out, std::size_t budget) {
                                         std::size_t start = out.size();
                                         while (*index < pieces->size() && out.size() - start < budget)
                                             out += (*pieces)[(*index)++];
                                         return *index < pieces->size();
                                     },
                                     "200 OK"};
            }
            BodyAnswer answer = std::move(std::get<BodyAnswer>(result));
            if (answer.status.empty()) answer.status = "200 OK";
            co_return answer;
        }
        log(1, {"failed to find any files at " + path});
        std::string text = "failed to find file " + path;
        headers["content-length"] = std::to_string(text.size());
        // Gives the whole text in one call and reports that nothing follows; the budget can be
        // ignored for so short a body.
        co_return BodyAnswer{[text](std::string& out, std::size_t) {
                                 out += text;
                                 return false;
                             },
                             "404 Not Found"};
    }

    // Chooses the decoding by the content type without its parameters, so "application/json;
    // charset=utf-8" is read as JSON. The comparison is case-sensitive, and a missing or other
    // type gives the raw body as text.
    static platform::Value decode_post(const std::string& body, const std::string& content_type) {
        std::string type = trim(content_type.substr(0, content_type.find(';')));
        if (type == "application/json") return json_value::read(body);
        if (type == "application/x-www-form-urlencoded") {
            platform::Value map = platform::Value::table();
            std::size_t start = 0;
            // The bound includes the end so that a last empty part is looked at too; empty pairs
            // are skipped below. "a=1&b" gives "1" for a and an empty string for b.
            while (start <= body.size()) {
                std::size_t amp = body.find('&', start);
                std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
                std::size_t eq = pair.find('=');
                // Decoded only after the split, so an escaped "&" or "=" inside a name or value
                // does not separate anything.
                std::string key = unescape(pair.substr(0, eq));
                std::string value = eq == std::string::npos ? std::string() : unescape(pair.substr(eq + 1));
                if (!pair.empty()) map.set(platform::Value(key), platform::Value(value));
                if (amp == std::string::npos) break;
                start = amp + 1;
            }
            return map;
        }
        return platform::Value(body);
    }

    // Reads the request and writes the answer; true after a complete answer.
    Co<bool> handle_client(ConnPtr c) {
        // Tells the catch block whether this request is counted in `working` at that moment.
        bool raised_working = false;
        try {
            Received line = co_await receive(c, std::nullopt);
            // A connection that closes or times out before its first line is not reported as an
            // error.
            if (!line.data) co_return false;
            log(1, {"request from " + c->peer + ": " + *line.data});
            std::vector<std::string> words;
            {
                std::size_t i = 0;
                const std::string& l = *line.data;
                while (i < l.size()) {
                    while (i < l.size() && std::isspace(static_cast<unsigned char>(l[i]))) ++i;
                    std::size_t start = i;
                    while (i < l.size() && !std::isspace(static_cast<unsigned char>(l[i]))) ++i;
                    if (i > start) words.push_back(l.substr(start, i - start));
                }
            }
            std::string method = words.size() > 0 ? words[0] : std::string();
            std::string target = words.size() > 1 ? words[1] : std::string();

            RequestHeaders request_headers;
            std::size_t count = 0;
            for (;;) {
                Received h = co_await receive(c, std::nullopt);
                if (!h.data) {
                    // A peer that closes here ends the headers just as a blank line does; other
                    // failures give up the request.
                    if (h.reason != "closed") throw std::runtime_error("failed reading the request: " + h.reason);
                    break;
                }
                std::string text = trim(*h.data);
                if (text.empty()) break;
                std::size_t colon = text.find(':');
                if (colon == std::string::npos) {
                    log(1, {"got invalid header line: " + text});
                    break;
                }
                if (++count > options.max_header_count) throw std::runtime_error("too many header lines");
                // Names are stored in lower case, which the lookups of "content-length" and
                // "content-type" below rely on. A repeated name replaces the earlier value.
                request_headers[lower(text.substr(0, colon))] = trim(std::string_view(text).substr(colon + 1));
            }

            std::string m = lower(method);
            platform::Value post;
            if (m == "post") {
                auto length = request_headers.find("content-length");
                std::size_t n = 0;
                bool number = false;
                if (length != request_headers.end()) {
                    const std::string& v = length->second;
                    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                    // The whole value has to be a number in range: "12x", "-1" and an overflowing
                    // value are refused. The body is then left unread and `post` keeps its default
                    // value.
                    number = ec == std::errc() && end == v.data() + v.size() && !v.empty();
                }
                if (!number) {
                    log(0, {"didn't get POST data length"});
                } else {
                    // Tested before reading, as `receive` would gather that many bytes in memory.
                    if (n > options.max_post_bytes) throw std::runtime_error("POST body too large: " + std::to_string(n));
                    Received body = co_await receive(c, n);
                    if (!body.data) throw std::runtime_error("failed reading the POST body: " + body.reason);
                    auto type = request_headers.find("content-type");
                    post = decode_post(*body.data, type == request_headers.end() ? std::string() : type->second);
                }
            } else if (m != "get") {
                throw std::runtime_error("unknown method: " + m);
            }

            std::string unescaped = unescape(target);
            std::size_t q = unescaped.find('?');
            std::string path = unescaped.substr(0, q);
            std::optional<std::string> get;
            if (q != std::string::npos) get = unescaped.substr(q + 1);

            Headers headers;
            // One request per connection: `task` closes the socket after the answer, and the
            // client is told so.
            headers["Connection"] = "close";
            if (options.allow_cors) headers["Access-Control-Allow-Origin"] = "*";
            BodyAnswer answer = co_await handle_request(path, headers, request_headers, std::move(get), std::move(post));

            std::string head = "HTTP/1.1 " + answer.status + "\r\n";
            for (auto& [name, value] : headers) head += name + ": " + value + "\r\n";
            head += "\r\n";
            // The sending threads get the bare socket handle, so a TLS connection, whose bytes
            // must pass through its session, takes the way below.
            if (answer.file && !c->tls && !options.send_threads_off) {
                // The head and the body go out from a sending thread in one stream.
                ++working;
                raised_working = true;
                if (!senders) senders = std::make_unique<sender::Pool>(options.send_threads);
                // Taken before the head is moved away. `failure` and the check after the loop use
                // it to tell a transfer that broke off in the head from one that had reached the
                // body.
                const std::size_t head_size = head.size();
                sender::ChunkedFile span{std::move(head), answer.file->reader->native_handle(), answer.file->first,
                                         answer.file->count};
                Handed handed(senders->start(c->socket.native_handle(), span), delegated);
                // A pass in which nothing more went out counts as a timed-out attempt.
                auto failure = [&](const std::string& reason) {
                    bool in_head = handed.transfer->sent() < head_size;
                    return std::runtime_error((in_head ? "failed sending the answer's head: " : "failed sending the answer: ") + reason);
                };
                std::uint64_t seen = 0;
                long attempts = 0;
                double progressed = platform::timer::now();
                while (handed.transfer->state() == sender::Transfer::State::sending) {
                    co_await next();
                    std::uint64_t now = handed.transfer->sent();
                    // Progress resets both limits, so a slow client may take as long as it needs
                    // while some bytes go out within each stall timeout.
                    if (now != seen) {
                        seen = now;
                        attempts = 0;
                        progressed = platform::timer::now();
                    } else if (++attempts > max_send_attempts ||
                               platform::timer::now() - progressed > options.send_stall_timeout_seconds) {
                        throw failure("timeout");
                    }
                }
                // A client that closed during the body ends it quietly, as below.
                auto state = handed.transfer->state();
                // Only a close within the head is an error. Later ones fall through to the normal
                // end and return true.
                if (state == sender::Transfer::State::closed && handed.transfer->sent() < head_size) throw failure("closed");
                if (state == sender::Transfer::State::failed) throw failure(handed.transfer->error());
                --working;
                raised_working = false;
                co_return true;
            }

            Received sent = co_await send(c, std::move(head));
            if (!sent.data) throw std::runtime_error("failed sending the answer's head: " + sent.reason);

            ++working;
            raised_working = true;
            // As many pieces as the socket takes go out in one pass (the same bytes as one by
            // one), from one buffer that is topped up in bulk.
            std::string out;
            // Less than `fill_bytes` is left when the buffer is topped up with about as much
            // again, so twice that size mostly avoids growing it.
            out.reserve(2 * fill_bytes);
            std::size_t at = 0;
            bool more = true;
            std::size_t this_pass = 0;
            long attempts = 0;
            for (;;) {
                if (more && out.size() - at < fill_bytes) {
                    // Drops what has been sent, so the buffer does not grow with the size of the
                    // body.
                    out.erase(0, at);
                    at = 0;
                    more = answer.body(out, fill_bytes);
                }
                if (at == out.size()) {
                    // Nothing to send and nothing to come ends the body. If the source gave
                    // nothing but has more, it is asked again in the same pass.
                    if (!more) break;
                    continue;
                }
                std::size_t sent = 0;
                sock::Status st = c->write(std::string_view(out).substr(at), sent);
                at += sent;
                this_pass += sent;
                // The client went away during the body, which counts as a normal end.
                if (st == sock::Status::closed) break;
                if (st == sock::Status::failed) throw std::runtime_error("failed sending the answer: " + c->error());
                if (sent > 0) attempts = 0;
                // Yields when the socket is full or this connection has had its share of the pass.
                // If the buffer was emptied below that share, the loop refills and goes on at
                // once.
                if (at < out.size() || this_pass >= pass_bytes) {
                    if (++attempts > max_send_attempts) throw std::runtime_error("failed sending the answer: timeout");
                    co_await next();
                    this_pass = 0;
                }
            }
            --working;
            raised_working = false;
            co_return true;
        } catch (...) {
            // An exception skips the matching decrement above. A count left over would make
            // run_once poll without waiting for as long as there are clients.
            if (raised_working) --working;
            std::string trace = async::traceback();
            std::cerr << async::current_error_text() << "\n" << trace << std::endl;
        }
        co_return false;
    }

    // The whole life of a connection. An exception from here, such as a failed handshake, ends in
    // `resume`, which has the socket closed; errors within the request are already caught by
    // handle_client.
    Co<Done> task(ConnPtr c, bool secure_listener) {
        if (secure_listener) {
            c->tls = std::make_unique<tls::Session>(*context, c->socket);
            for (;;) {
                co_await next();
                auto step = c->tls->handshake();
                if (step == tls::Session::Step::done) break;
                if (step == tls::Session::Step::failed)
                    throw std::runtime_error("handshake failed: " + c->tls->last_error());
                if (platform::timer::now() > c->deadline) throw std::runtime_error("handshake failed: timeout");
            }
        }
        // Listed only after the handshake, so a connection still negotiating does not count as a
        // client.
        clients.push_back(c);
        c->in_clients = true;
        bool answered = co_await handle_client(c);
        if (answered) {
            c->deadline = platform::timer::now() + options.close_timeout_seconds;
            // The byte itself is not used. The wait ends when the peer closes, has sent something
            // more or lets the new deadline pass, which leaves it time to take the answer before
            // the socket closes.
            co_await receive(c, std::size_t{1});
        }
        if (c->tls) c->tls->shutdown();
        c->socket.close();
        remove_client(c);
        co_return Done{};
    }

    // Cleans up for a task whose coroutine threw and so did not reach its own closing steps.
    void report(Task& t, const std::string& error) {
        log(0, {"Error in coroutine:", error + "\n" + async::traceback()});
        if (t.conn->tls) t.conn->tls->shutdown();
        std::string outcome = t.conn->socket.is_open() ? t.conn->socket.close() : "closed";
        log(0, {"Forcibly closing client:", outcome});
        remove_client(t.conn);
    }

    // Stops exceptions here, so one failed connection does not end the pass for the others.
    void resume(Task& t) {
        try {
            t.co.resume();
        } catch (const std::exception& e) {
            report(t, e.what());
        } catch (...) {
            report(t, "unknown error");
        }
    }

    // Takes at most one waiting connection. `secure_listener` makes its task start with a TLS
    // handshake.
    void accept(sock::Listener& listener, bool secure_listener) {
        if (!listener.is_open()) return;
        auto c = listener.accept();
        if (!c) return;
        // Counts tasks rather than clients, so connections in a handshake and finished tasks not
        // yet erased use up the limit too.
        if (tasks.size() >= options.max_connections) {
            log(1, {"too many connections, closing " + c->peer_name()});
            c->close();
            return;
        }
        auto conn = std::make_shared<Conn>();
        conn->socket = std::move(*c);
        conn->socket.set_keep_alive(true);
        // Needed because the tasks share one thread: a blocking read or write would stop all of
        // them.
        conn->socket.set_non_blocking(true);
        conn->socket.set_no_delay(true);  // a head and small pieces go out at once
        conn->peer = conn->socket.peer_name();
        // One deadline covers the handshake and the reading of the request; `task` sets a new one
        // after the answer.
        conn->deadline = platform::timer::now() + options.request_timeout_seconds;
        log(1, {"connection from " + conn->peer});
        auto t = std::make_unique<Task>(Task{task(conn, secure_listener), conn});
        tasks.push_back(std::move(t));
        resume(*tasks.back());
    }
};

HTTP::HTTP(Options options) : s_(std::make_unique<State>()) {
    s_->self = this;
    // Has to come before the options are moved on the next line.
    s_->logger = log::Logger(options.log_module);
    s_->options = std::move(options);
    Options& o = s_->options;
    if (o.port) {
        s_->plain = sock::Listener::bind(o.addr, *o.port);
        s_->log(2, {"listening for http on " + s_->plain.address() + ":" + std::to_string(s_->plain.port())});
    }
    // HTTPS needs all three settings. With only some of them a warning is logged and the server
    // goes on without it.
    if (o.sslport || o.keyfile || o.certfile) {
        if (o.sslport && o.keyfile && o.certfile) {
            // Opened only to see that the file can be read, so that the error names the path
            // before the TLS context is made.
            if (std::FILE* f = std::fopen(o.keyfile->c_str(), "rb")) std::fclose(f);
            else throw std::runtime_error("failed to find keyfile " + *o.keyfile);
            if (std::FILE* f = std::fopen(o.certfile->c_str(), "rb")) std::fclose(f);
            else throw std::runtime_error("failed to find certfile " + *o.certfile);
            s_->context = std::make_unique<tls::ServerContext>(*o.keyfile, *o.certfile);
            s_->secure = sock::Listener::bind(o.addr, *o.sslport);
            s_->log(2, {"listening for https on " + s_->secure.address() + ":" + std::to_string(s_->secure.port())});
        } else {
            s_->logger("WARNING: for ssl to work you need to specify sslport, keyfile, certfile");
        }
    }
    // Without this, accept in run_once would wait for a connection and keep the tasks from
    // running.
    if (s_->plain.is_open()) s_->plain.set_non_blocking(true);
    if (s_->secure.is_open()) s_->secure.set_non_blocking(true);
}

// Defined below State, as deleting it needs the complete type.
HTTP::~HTTP() = default;

bool HTTP::run_once() {
    State& s = *s_;
    if (s.plain_waiting) s.accept(s.plain, false);
    if (s.secure_waiting) s.accept(s.secure, true);
    // Backwards, so that erasing a task does not shift the ones still to be visited. A task that
    // finishes in this pass is erased in the next one.
    for (std::size_t i = s.tasks.size(); i-- > 0;) {
        if (s.tasks[i]->co.done()) {
            s.tasks.erase(s.tasks.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        s.resume(*s.tasks[i]);
    }
    // Instead of a blind sleep, a wait that ends early when a socket has something. It also
    // tells whether a listener has a connection waiting: a failed accept costs the system far
    // more than a look.
    // Bodies that the sending threads carry need no pass of their own: their end wakes the wait.
    double wait = s.clients.empty() ? 0.1 : s.working == s.delegated ? 0.01 : 0;
    // Bytes already buffered would not wake the poll, so their task gets its next pass at once,
    // and a finished task is erased without delay.
    for (auto& t : s.tasks)
        if (!t->conn->in.empty() || t->co.done()) wait = 0;
    // The results are read back below by position, so listeners and wake handle must be added in
    // the same order and under the same conditions. The client sockets come last; their results
    // are not looked at, they only cut the wait short.
    auto& items = s.poll_items;
    items.clear();
    if (s.plain.is_open()) items.push_back({s.plain.native_handle()});
    if (s.secure.is_open()) items.push_back({s.secure.native_handle()});
    if (s.senders && s.senders->wake_handle() >= 0) items.push_back({s.senders->wake_handle()});
    if (wait > 0)
        for (auto& t : s.tasks)
            if (t->conn->socket.is_open()) items.push_back({t->conn->socket.native_handle()});
    sock::poll(items, wait);
    std::size_t i = 0;
    s.plain_waiting = s.plain.is_open() && items[i++].readable;
    s.secure_waiting = s.secure.is_open() && items[i++].readable;
    if (s.senders && s.senders->wake_handle() >= 0 && items[i++].readable) s.senders->drain();
    // True when no answer's body is under way. One carried by the sending threads still counts as
    // working and gives false.
    return s.clients.empty() || s.working == 0;
}

void HTTP::run() {
    // Has no end of its own; only an exception from run_once leaves it.
    for (;;) run_once();
}

// Empty when there is no open plain listener, otherwise the port the listener itself reports.
std::optional<std::uint16_t> HTTP::port() const {
    if (!s_->plain.is_open()) return std::nullopt;
    return s_->plain.port();
}
std::optional<std::uint16_t> HTTP::sslport() const {
    if (!s_->secure.is_open()) return std::nullopt;
    return s_->secure.port();
}
std::size_t HTTP::client_count() const { return s_->clients.size(); }
// Also counts connections still in their handshake and finished tasks waiting to be erased, so it
// can be higher than client_count.
std::size_t HTTP::task_count() const { return s_->tasks.size(); }
// Includes the connections whose bodies the sending threads carry.
int HTTP::working() const { return s_->working; }

void HTTP::log(int level, const std::vector<std::string>& values) const {
    // Higher levels are more detailed: with the option at 1, levels 0 and 1 are written and 2 is
    // dropped.
    if (level > s_->options.log) return;
    log::write_line(s_->logger.module(), values);
}

}  // namespace qv::extlibs::http
