/*
 * Checks the HTTP server from its text helpers up to real connections on the loopback address,
 * plain and TLS. The server makes progress in run_once, so serve() drives it in the test's thread
 * while the client work blocks in another one and hands its replies back. Replies are mostly kept
 * as raw bytes, so that the chunk framing and the head can be compared exactly. The later tests
 * leave readers slow, stalled or gone, and watch task_count() and working() to see that just their
 * own connections suffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <sys/socket.h>

#include "extlibs/http.hpp"
#include "platform/filesystem.hpp"
#include "platform/socket.hpp"
#include "support/chunked.hpp"
#include "support/command.hpp"
#include "support/test_support.hpp"

namespace qv::extlibs::http {
namespace {

namespace sock = platform::socket;
namespace stdfs = std::filesystem;

TEST(HttpPieces, UnescapeTurnsPlusesAndEscapes) {
    EXPECT_EQ(unescape("a+b"), "a b");
    EXPECT_EQ(unescape("a%20b"), "a b");
    EXPECT_EQ(unescape("%2B"), "+");
    // An escaped slash becomes a real one, so a path that arrives fully escaped can still be split
    // into segments.
    EXPECT_EQ(unescape("/get_packs%2F1%2F10"), "/get_packs/1/10");
    EXPECT_EQ(unescape("%zz%4"), "%zz%4");  // bad escapes stay
    EXPECT_EQ(unescape("a+b", false), "a+b");
    // The decoded zero byte has to count as a character and must not end the string.
    EXPECT_EQ(unescape("%00").size(), 1u);
}

// Each "..." captures one whole segment. One slash may follow the last segment, and an empty
// segment that is closed by a slash is captured as "". A missing segment or one too many is no
// match.
TEST(HttpPieces, RoutesMatchBySegments) {
    using C = std::vector<std::string>;
    EXPECT_EQ(match("/get_packs/.../...", "/get_packs/1/10"), C({"1", "10"}));
    EXPECT_EQ(match("/get_replay/...", "/get_replay/x/"), C({"x"}));
    EXPECT_EQ(match("/get_replay/...", "/get_replay//"), C({""}));
    EXPECT_FALSE(match("/get_replay/...", "/get_replay/"));
    EXPECT_FALSE(match("/get_replay/...", "/get_replay/a/b"));
    EXPECT_FALSE(match("/get_replay/...", "/get_video/a"));
}

TEST(HttpPieces, LongTextsAreChunkedFrom1023Bytes) {
    // 1024 bytes still go out as a single piece without framing; one byte more switches to chunks.
    EXPECT_EQ(text_pieces(std::string(1024, 'x')), std::vector<std::string>{std::string(1024, 'x')});
    auto p = text_pieces(std::string(1025, 'x'));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], "3ff\r\n" + std::string(1023, 'x') + "\r\n");
    EXPECT_EQ(p[1], "2\r\nxx\r\n");
    EXPECT_EQ(p[2], "0\r\n\r\n");
    // 3000 bytes split into 1023, 1024 and 953, and 953 is 3b9 in hexadecimal. Just the first
    // chunk is one byte short.
    EXPECT_EQ(text_pieces(std::string(3000, 'y'))[2].substr(0, 4), "3b9\r");
}

// The extension is compared without regard to case, and an unknown one falls back to
// application/octet-stream. In "a.b/c" the dot belongs to the folder, so the file has no
// extension.
TEST(HttpFile, MimeTypesByLastExtension) {
    EXPECT_EQ(HTTP::mime_type("a/b.ZIP"), "application/zip");
    EXPECT_EQ(HTTP::mime_type("x.mp4"), "video/mp4");
    EXPECT_EQ(HTTP::mime_type("x.m4v"), "video/mp4");
    EXPECT_EQ(HTTP::mime_type("x.json"), "application/json");
    EXPECT_EQ(HTTP::mime_type("x.less"), "text/css");
    EXPECT_EQ(HTTP::mime_type("x.so"), "application/octet-stream");
    EXPECT_EQ(HTTP::mime_type("a.b/c"), "application/octet-stream");
    EXPECT_EQ(HTTP::mime_type("server/replays/ab/ab12"), "application/octet-stream");
}

// What came back on one connection: everything up to the server's close.
struct Reply {
    std::string raw;
    // Without a line end, find gives npos and substr returns all of raw, so an empty reply has an
    // empty status line.
    std::string status_line() const { return raw.substr(0, raw.find("\r\n")); }
    // Finds a header by its exact spelling, case included, and returns "" if it is absent. The
    // leading line break keeps a name from matching inside another one, and a hit behind the blank
    // line is rejected because it lies in the body. The 4 skips the line break before the name and
    // the ": " after it.
    std::string header(const std::string& name) const {
        std::size_t at = raw.find("\r\n" + name + ": ");
        if (at == std::string::npos || at > raw.find("\r\n\r\n")) return "";
        at += name.size() + 4;
        return raw.substr(at, raw.find("\r\n", at) - at);
    }
    // Returns what follows the blank line as it came, so a chunked body still has its sizes and
    // line breaks. A reply with no complete head gives "".
    std::string body() const {
        std::size_t at = raw.find("\r\n\r\n");
        return at == std::string::npos ? "" : raw.substr(at + 4);
    }
};

// Sends the request in one go, then collects the reply until the connection ends. It blocks, so
// the server has to be driven from another thread meanwhile.
Reply talk(std::uint16_t port, const std::string& request) {
    auto c = sock::Connection::connect("127.0.0.1", port);
    c.send_all(request);
    ::shutdown(c.native_handle(), SHUT_WR);  // as a client that is done sending
    Reply r;
    for (;;) {
        // receive appends to raw. Both a status other than ok and a round that added nothing end
        // the loop.
        std::size_t before = r.raw.size();
        auto st = c.receive(r.raw, 65536);
        if (st != sock::Status::ok || r.raw.size() == before) break;
    }
    return r;
}

// The extra text goes in front of the blank line that ends the head, so each header line in it
// must bring its own "\r\n".
Reply get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    return talk(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
}

// Runs the server in this thread until the client work in another thread is done.
template <class F>
auto serve(HTTP& server, F&& client) {
    // The client needs a thread of its own: its calls block until the server answers, and the
    // server answers from this thread. The zero wait in the loop merely polls, so passes go on
    // without a pause.
    auto result = std::async(std::launch::async, std::forward<F>(client));
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) server.run_once();
    // Let the server see the closes.
    for (int i = 0; i < 100 && server.task_count() > 0; ++i) server.run_once();
    // get also rethrows here what the client threw. The passes before it are bounded, so a
    // connection that stays open does not hang the test.
    return result.get();
}

// Creates the parent folders first, since an ofstream does not make them, and writes in binary so
// that sizes and offsets are exact.
void write_native(const std::string& path, const std::string& data) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

using qv::test::chunked;

// Gives each test a fresh server on the loopback address, a few files around the 1024-byte limit,
// and one handler for each behaviour under test: captures, text of a chosen length, files, an
// exception, a wait and posted data. Tests pass the server to serve() or call run_once themselves.
class HttpServer : public ::testing::Test {
protected:
    // The letters repeat every 26 bytes, so a range that starts a few bytes off gives a different
    // body. 3000 bytes are enough to need three chunks.
    static std::string bytes3000() {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
        return s;
    }
    void SetUp() override {
        write_native(test::save_dir() + "/server/replays/ab/ab12", bytes3000());
        write_native(test::save_dir() + "/server/replays/ab/ab12.mp4", bytes3000());
        write_native(test::save_dir() + "/files/empty.bin", "");
        write_native(test::save_dir() + "/files/k1024.bin", std::string(1024, 'k'));
        write_native(test::save_dir() + "/files/k1025.bin", std::string(1025, 'k'));
        Options o;
        o.addr = "127.0.0.1";
        // Port 0 lets the system choose a free port, which is read back below once the server
        // listens.
        o.port = 0;
        o.allow_cors = true;
        // Short time-outs, so that the test with silent clients ends after about a second.
        o.request_timeout_seconds = 1;
        o.close_timeout_seconds = 1;
        server = std::make_unique<HTTP>(o);
        port = *server->port();
        // Joins both captures and the query text, with "-" standing for a request without a query.
        server->handlers.push_back({"/echo/.../...", [](Request& r) -> Co<Result> {
                                        co_return r.captures[0] + "|" + r.captures[1] + "|" + r.get.value_or("-");
                                    }});
        server->handlers.push_back({"/text/...", [](Request& r) -> Co<Result> {
                                        co_return std::string(std::stoul(r.captures[0]), 't');
                                    }});
        // The query text is the file's path. HTTP::file gets the reply's headers to fill in and
        // the request's headers, where it finds the range.
        server->handlers.push_back({"/file", [](Request& r) -> Co<Result> {
                                        co_return HTTP::file(r.get.value_or(""), r.headers, r.request_headers);
                                    }});
        // The co_return behind the throw is not reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the plain call instead of the coroutine's body.
        server->handlers.push_back({"/fail", [](Request&) -> Co<Result> {
                                        throw std::runtime_error("handler broke");
                                        co_return std::string();
                                    }});
        // Each co_await gives control back to the server's loop, so other connections can be
        // handled before this answer is ready.
        server->handlers.push_back({"/wait", [](Request&) -> Co<Result> {
                                        for (int i = 0; i < 5; ++i) co_await next();
                                        co_return std::string("waited");
                                    }});
        // Shows which form the body arrived in: a table for a decoded form, a string for other
        // text, neither if there was no body.
        server->handlers.push_back({"/post", [](Request& r) -> Co<Result> {
                                        if (r.post.is_table()) co_return "form " + r.post.get(platform::Value("a")).as_string();
                                        co_return r.post.is_string() ? "text " + r.post.as_string() : std::string("none");
                                    }});
    }
    // Held by pointer so that a test can destroy the server in the middle of a transfer.
    std::unique_ptr<HTTP> server;
    std::uint16_t port = 0;
};

TEST_F(HttpServer, EscapedTargetsReachTheirRoutes) {
    // The target becomes the path "/echo/a b/+" with the query y=1. The reply "a b|+|y=1" has 9
    // characters, the content-length expected below.
    auto r = serve(*server, [&] { return get(port, "/echo%2Fa+b%2F%2B?y=1"); });
    EXPECT_EQ(r.status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r.body(), "a b|+|y=1");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(r.header("pragma"), "no-cache");
    EXPECT_EQ(r.header("expires"), "0");
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.header("content-length"), "9");
}

TEST_F(HttpServer, UnknownPathsAndMethods) {
    auto r = serve(*server, [&] { return get(port, "/nope"); });
    EXPECT_EQ(r.status_line(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.body(), "failed to find file /nope");
    EXPECT_EQ(r.header("content-length"), "25");
    testing::internal::CaptureStderr();
    // A method the server does not know gets no reply at all: the connection is closed, and the
    // lower-cased method name appears on stderr.
    auto head = serve(*server, [&] { return talk(port, "HEAD /echo/a/b HTTP/1.1\r\n\r\n"); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(head.raw, "");
    EXPECT_NE(err.find("unknown method: head"), std::string::npos) << err;
    // A failing handler closes only its own connection.
    testing::internal::CaptureStderr();
    auto failed = serve(*server, [&] { return get(port, "/fail"); });
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.raw, "");
    EXPECT_NE(err.find("handler broke"), std::string::npos);
    // An ordinary request right after the failure shows that the server still runs.
    EXPECT_EQ(serve(*server, [&] { return get(port, "/echo/1/2"); }).body(), "1|2|-");
}

TEST_F(HttpServer, TextBodiesUpTo1024BytesAreOnePiece) {
    auto r = serve(*server, [&] { return get(port, "/text/1024"); });
    EXPECT_EQ(r.header("content-length"), "1024");
    EXPECT_EQ(r.body(), std::string(1024, 't'));
    // One byte past the limit: the body goes out as 1023 and 2 bytes, and the length header gives
    // way to transfer-encoding.
    r = serve(*server, [&] { return get(port, "/text/1025"); });
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.header("content-length"), "");
    EXPECT_EQ(r.body(), "3ff\r\n" + std::string(1023, 't') + "\r\n2\r\ntt\r\n0\r\n\r\n");
}

TEST_F(HttpServer, PostBodiesAreDecodedByType) {
    auto form = serve(*server, [&] {
        // The 9 bytes "a=b+c%21&" decode to a = "b c!". The parameter after the semicolon must not
        // keep the type from being recognised, and the final "&" must do no harm.
        return talk(port, "POST /post HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=x\r\n"
                              "Content-Length: 9\r\n\r\na=b+c%21&");
    });
    EXPECT_EQ(form.body(), "form b c!");
    // Without the form content type the body stays a plain string. The lower-case header name must
    // be found just as the capitalised one above.
    auto text = serve(*server, [&] { return talk(port, "POST /post HTTP/1.1\r\ncontent-length: 2\r\n\r\nhi"); });
    EXPECT_EQ(text.body(), "text hi");
    auto none = serve(*server, [&] { return talk(port, "POST /post HTTP/1.1\r\n\r\n"); });
    EXPECT_EQ(none.body(), "none");
    // A body past the limit is refused before it is read.
    testing::internal::CaptureStderr();
    // Only the length is announced; no body bytes follow.
    auto big = serve(*server, [&] { return talk(port, "POST /post HTTP/1.1\r\ncontent-length: 70000\r\n\r\n"); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(big.raw, "");
}

TEST_F(HttpServer, FileRanges) {
    const std::string all = bytes3000();
    struct Case {
        std::string range;
        std::string status;
        std::string content_range;
        std::string body;
    };
    // Both ends of a range are inclusive, so 0-1499 is 1500 bytes. "-100" means the last 100
    // bytes, from 3000 - 100 = 2900. Of several ranges just the first is served.
    std::vector<Case> cases = {
        {"", "200", "", chunked(all)},
        {"bytes=0-1499", "206", "bytes 0-1499/3000", chunked(all.substr(0, 1500))},
        {"bytes=2990-", "206", "bytes 2990-2999/3000", all.substr(2990)},
        {"bytes=-100", "206", "bytes 2900-2999/3000", all.substr(2900)},
        {"bytes=0-0", "206", "bytes 0-0/3000", all.substr(0, 1)},
        {"bytes=0-10,20-30", "206", "bytes 0-10/3000", all.substr(0, 11)},
    };
    // The last valid index is 2999, so an end of 3000 is refused and not cut down, as is a suffix
    // longer than the file. The error text repeats the header's value.
    for (const char* bad : {"bytes=-5000", "bytes=0-3000", "bytes=5-4", "bytes=-", "items=0-1", "0-10", "bytes=x"})
        cases.push_back({bad, "400", "", std::string("invalid range: '") + bad + "'"});
    // The same bytes under two names: the one without an extension must be sent as
    // application/octet-stream, the other as video/mp4.
    for (const char* path : {"server/replays/ab/ab12", "server/replays/ab/ab12.mp4"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path) + " " + c.range);
            auto r = serve(*server, [&] {
                return get(port, std::string("/file?") + path, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
            });
            EXPECT_EQ(r.status_line(), "HTTP/1.1 " + c.status);
            EXPECT_EQ(r.body(), c.body);
            EXPECT_EQ(r.header("content-range"), c.content_range);
            if (c.status == "400") EXPECT_EQ(r.header("content-type"), "text/plain");
            else EXPECT_EQ(r.header("content-type"), std::string(path).ends_with(".mp4") ? "video/mp4" : "application/octet-stream");
            // The size of the part that is sent decides between one piece and chunks, not the size
            // of the file: the last 10 bytes of the 3000 carry a content-length.
            if (c.body.size() <= 1024) EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
            else EXPECT_EQ(r.header("transfer-encoding"), "chunked");
        }
    }
    auto empty = serve(*server, [&] { return get(port, "/file?files/empty.bin"); });
    EXPECT_EQ(empty.status_line(), "HTTP/1.1 200");
    EXPECT_EQ(empty.header("content-length"), "0");
    // An empty file has no byte 0, so even an open range from 0 is invalid, while the request
    // without a range succeeds.
    auto empty_range = serve(*server, [&] { return get(port, "/file?files/empty.bin", "range: bytes=0-\r\n"); });
    EXPECT_EQ(empty_range.status_line(), "HTTP/1.1 400");
    EXPECT_EQ(serve(*server, [&] { return get(port, "/file?files/k1024.bin"); }).header("content-length"), "1024");
    auto k1025 = serve(*server, [&] { return get(port, "/file?files/k1025.bin"); });
    // File chunks are a full 1024 bytes (400 in hexadecimal) from the first one on, unlike the
    // 1023 bytes that open a chunked text.
    EXPECT_EQ(k1025.body(), "400\r\n" + std::string(1024, 'k') + "\r\n1\r\nk\r\n0\r\n\r\n");
}

TEST_F(HttpServer, StalledClientsHoldUpNoOther) {
    testing::internal::CaptureStderr();
    auto r = serve(*server, [&] {
        // A silent client, a client that stops mid-line and one with a 9 KiB header line.
        auto silent = sock::Connection::connect("127.0.0.1", port);
        // Both idle connections stay open while the other requests run, because their objects live
        // until the end of this lambda.
        auto partial = sock::Connection::connect("127.0.0.1", port);
        partial.send_all("GET /echo/a/b HT");
        // The overlong header line ends the connection without a reply.
        auto huge = get(port, "/echo/a/b", "X-Big: " + std::string(9 * 1024, 'b') + "\r\n");
        EXPECT_EQ(huge.raw, "");
        // A handler that waits, and a normal request meanwhile.
        auto waiting = std::async(std::launch::async, [&] { return get(port, "/wait"); });
        auto normal = get(port, "/echo/c/d");
        EXPECT_EQ(waiting.get().body(), "waited");
        // The silent ones are closed by the time-out.
        std::string rest;
        // Nothing was sent on this connection, so no line can arrive; any status but ok passes.
        auto st = silent.receive_line(5);
        EXPECT_NE(st.first, sock::Status::ok);
        return normal;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.body(), "c|d|-");
}

TEST_F(HttpServer, ManyHeadersAreRefused) {
    std::string extra;
    // The Host line that get() adds counts too: 101 + 1 = 102 headers are refused, while 99 + 1 =
    // 100 below are served.
    for (int i = 0; i < 101; ++i) extra += "h" + std::to_string(i) + ": v\r\n";
    testing::internal::CaptureStderr();
    auto r = serve(*server, [&] { return get(port, "/echo/a/b", extra); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.raw, "");
    extra.clear();
    for (int i = 0; i < 99; ++i) extra += "H" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(serve(*server, [&] { return get(port, "/echo/a/b", extra); }).body(), "a|b|-");
}

TEST_F(HttpServer, SlowReaderStallsNoOther) {
    write_native(test::save_dir() + "/files/big.bin", std::string(4 << 20, 'z'));
    auto r = serve(*server, [&] {
        auto slow = sock::Connection::connect("127.0.0.1", port);
        slow.send_all("GET /file?files/big.bin HTTP/1.1\r\n\r\n");
        // The pause gives the server time to start on the 4 MiB answer, which nobody reads, before
        // the second request comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return get(port, "/echo/e/f");
    });
    EXPECT_EQ(r.body(), "e|f|-");
}

TEST_F(HttpServer, SlowAndFastReadersGetEveryByteOfLargeFiles) {
    // Longer than a bulk read and than one pass's share, not a whole number of pieces, and no
    // byte like its neighbours, so that a piece sent twice, lost or out of place shows.
    std::string big;
    // Neighbouring bytes differ by 7 or 8 modulo 251. The i / 1021 term shifts the pattern as it
    // goes on, so that it does not simply repeat every 251 bytes.
    for (std::size_t i = 0; i < (8 << 20) + 5; ++i) big += static_cast<char>((i * 7 + i / 1021) % 251);
    write_native(test::save_dir() + "/files/pattern.bin", big);
    const std::string request = "GET /file?files/pattern.bin HTTP/1.1\r\n";
    auto body_of = [](const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); };
    struct Case {
        std::string range;
        std::string body;
    };
    // The second range holds 1600000 - 1000 + 1 = 1599001 bytes. The third starts one byte before
    // 256 KiB, so its pieces do not line up with that boundary.
    const std::vector<Case> cases = {
        {"", chunked(big)},
        {"bytes=1000-1600000", chunked(big.substr(1000, 1599001))},
        {"bytes=262143-", chunked(big.substr(262143))},
    };
    auto results = serve(*server, [&] {
        // One reader takes small bites with pauses while the others read at full speed.
        auto slow = std::async(std::launch::async, [&] {
            auto c = sock::Connection::connect("127.0.0.1", port);
            int small = 64 * 1024;  // so that the server's sends fill up and must wait
            ::setsockopt(c.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            c.send_all(request + "\r\n");
            std::string raw;
            for (;;) {
                std::size_t before = raw.size();
                if (c.receive(raw, 16384) != sock::Status::ok || raw.size() == before) break;
                // The pause after each bite keeps this reader behind the server, so the small
                // receive buffer stays under pressure.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return body_of(raw);
        });
        std::vector<std::string> out;
        // These requests run one after another on the client thread while the slow reader works in
        // its own.
        for (const auto& c : cases) out.push_back(body_of(talk(port, request + (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "\r\n").raw));
        // The slow reader's body goes last, behind the cases. It asked for the whole file, so it
        // is compared with the first case.
        out.push_back(slow.get());
        return out;
    });
    ASSERT_EQ(results.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].range);
        // A plain comparison inside EXPECT_TRUE keeps megabytes of data out of the failure
        // message; the sizes are printed instead.
        EXPECT_TRUE(results[i] == cases[i].body) << results[i].size() << " bytes, not " << cases[i].body.size();
    }
    EXPECT_TRUE(results.back() == cases[0].body) << "slow reader: " << results.back().size() << " bytes";
}

TEST_F(HttpServer, SendingThreadsPutTheSameBytesOnTheWire) {
    // The same requests to a server that sends every body itself: the replies must be equal byte
    // for byte (heads too: the header map writes its names in order).
    write_native(test::save_dir() + "/files/k4096.bin", std::string(4096, 'q'));
    Options o;
    o.addr = "127.0.0.1";
    o.port = 0;
    o.allow_cors = true;
    // The one intended difference from the fixture's server. allow_cors has to match as well,
    // since it adds a header to the reply.
    o.send_threads_off = true;
    HTTP single(o);
    // The same handlers serve both servers, so a difference in the bytes can come only from the
    // sending.
    single.handlers = server->handlers;
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"server/replays/ab/ab12.mp4", ""},
        {"server/replays/ab/ab12.mp4", "Range: bytes=1975-\r\n"},      // to the last byte, 1025 bytes
        {"server/replays/ab/ab12.mp4", "Range: bytes=-2048\r\n"},      // two whole chunks
        {"server/replays/ab/ab12.mp4", "Range: bytes=1-1025\r\n"},
        {"server/replays/ab/ab12", "Range: bytes=0-1023\r\n"},         // one piece, content-length
        {"files/k4096.bin", ""},
        {"files/k1025.bin", ""},
    };
    for (const auto& [path, range] : requests) {
        SCOPED_TRACE(path + " " + range);
        auto threaded = serve(*server, [&, p = path, r = range] { return get(port, "/file?" + p, r); });
        auto alone = serve(single, [&, p = path, r = range] { return get(*single.port(), "/file?" + p, r); });
        // Two empty replies would be equal too, so this rules out that both requests failed.
        EXPECT_FALSE(threaded.raw.empty());
        EXPECT_TRUE(threaded.raw == alone.raw) << threaded.raw.size() << " bytes, not " << alone.raw.size();
    }
}

// A reader that stops for good loses its connection once nothing of its body went out for the
// stall time, although the loop waits between passes while threads send.
TEST_F(HttpServer, AReaderStalledPastTheStallTimeIsDropped) {
    // 32 MiB are meant to be far more than the socket buffers on both sides take, so the sending
    // has to stop when the client does not read.
    write_native(test::save_dir() + "/files/big.bin", std::string(32 << 20, 'z'));
    Options o;
    o.addr = "127.0.0.1";
    o.port = 0;
    o.send_stall_timeout_seconds = 0.5;
    HTTP stalling(o);
    stalling.handlers.push_back({"/file", [](Request& r) -> Co<Result> {
                                     co_return HTTP::file(r.get.value_or(""), r.headers, r.request_headers);
                                 }});
    // The system completes the connection on the listening socket, so connect returns although no
    // pass has run yet.
    auto stalled = sock::Connection::connect("127.0.0.1", *stalling.port());
    int small = 64 * 1024;
    ::setsockopt(stalled.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled.send_all("GET /file?files/big.bin HTTP/1.1\r\n\r\n");
    // Runs passes until a body is being sent, for at most ten seconds, so that a failure ends in
    // the assertion below and not in a hang.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         stalling.working() == 0 && std::chrono::steady_clock::now() < end;)
        stalling.run_once();
    ASSERT_EQ(stalling.working(), 1);
    const auto start = std::chrono::steady_clock::now();
    while (stalling.task_count() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        stalling.run_once();
    EXPECT_EQ(stalling.task_count(), 0u);
    EXPECT_EQ(stalling.working(), 0);
    // The clock here starts after the sending was first seen, when part of the 500 ms may already
    // be over; hence the lower bound of 400 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(HttpServer, AReaderThatStopsKeepsOnlyItsOwnConnection) {
    write_native(test::save_dir() + "/files/big.bin", std::string(32 << 20, 'z'));
    // Declared outside the client's lambda so that the connection stays open after serve() returns
    // and can be closed at a chosen moment.
    std::optional<sock::Connection> stalled;
    // The stalled task cannot finish, so serve() uses up its 100 extra passes here and returns
    // with that one task left.
    auto r = serve(*server, [&] {
        stalled = sock::Connection::connect("127.0.0.1", port);
        int small = 64 * 1024;
        ::setsockopt(stalled->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        stalled->send_all("GET /file?files/big.bin HTTP/1.1\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return get(port, "/file?server/replays/ab/ab12.mp4");
    });
    EXPECT_TRUE(r.body() == chunked(bytes3000()));
    // The second request is done, so the one body still being sent and the one task left belong to
    // the stalled reader.
    EXPECT_EQ(server->working(), 1);
    EXPECT_EQ(server->task_count(), 1u);
    // Its close ends its answer, and the task goes.
    stalled->close();
    // The sending thread sees the reset in its own time: passes are counted in seconds.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         server->task_count() > 0 && std::chrono::steady_clock::now() < end;)
        server->run_once();
    EXPECT_EQ(server->working(), 0);
    EXPECT_EQ(server->task_count(), 0u);

    // A server that goes away in the middle of a body closes that connection.
    auto reader = sock::Connection::connect("127.0.0.1", port);
    int small = 64 * 1024;
    ::setsockopt(reader.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    reader.send_all("GET /file?files/big.bin HTTP/1.1\r\n\r\n");
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         server->working() == 0 && std::chrono::steady_clock::now() < end;)
        server->run_once();
    EXPECT_EQ(server->working(), 1);
    // Destroys the server while the body is partly sent. From here on the client can get just what
    // was already on its way.
    server.reset();
    std::string got;
    // receive appends to got, so its size afterwards is what arrived before the connection ended.
    while (reader.receive(got, 1 << 16) == sock::Status::ok) {
    }
    EXPECT_GT(got.size(), 0u);
    // The file alone has 32 MiB, and head and framing would come on top, so a smaller total proves
    // that the answer was cut off.
    EXPECT_LT(got.size(), std::size_t{32} << 20);
}

TEST(HttpLimits, ConnectionsPastTheCapAreClosed) {
    Options o;
    o.addr = "127.0.0.1";
    o.port = 0;
    o.max_connections = 2;
    // Longer than both pauses below, so the two silent connections hold their places and are not
    // closed by the time-out first.
    o.request_timeout_seconds = 5;
    HTTP server(o);
    server.handlers.push_back({"/x", [](Request&) -> Co<Result> { co_return std::string("x"); }});
    std::uint16_t port = *server.port();
    auto r = serve(server, [&] {
        auto a = sock::Connection::connect("127.0.0.1", port);
        auto b = sock::Connection::connect("127.0.0.1", port);
        // Gives the server time to accept both connections; otherwise the third might be counted
        // before them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Reply third = get(port, "/x");
        a.close();
        b.close();
        // Gives the server time to notice the two closes and free their places before the last
        // request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::make_pair(third, get(port, "/x"));
    });
    EXPECT_EQ(r.first.raw, "");
    EXPECT_EQ(r.second.body(), "x");
}

// TLS: a certificate made for the test.
struct Cert {
    // Paths of the temporary folder and of the key and certificate files in it.
    std::string dir, key, cert;
};
// Makes a self-signed certificate with the given common name and an unencrypted key, so no
// passphrase is asked for. If openssl fails, the expectation is recorded, but the paths are
// returned all the same.
Cert make_cert(const std::string& name = "localhost") {
    Cert c{test::make_temp_dir(), "", ""};
    c.key = c.dir + "/key.pem";
    c.cert = c.dir + "/cert.pem";
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout '" + c.key +
                      "' -out '" + c.cert + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return c;
}

std::string run_output(const std::string& command) { return qv::test::run_command(command).second; }

TEST(HttpTls, ServesOverTlsAndRefusesOldProtocols) {
    Cert c = make_cert();
    Options o;
    o.addr = "127.0.0.1";
    o.port = 0;
    // A TLS port of 0 is also chosen by the system and read back through sslport().
    o.sslport = 0;
    o.keyfile = c.key;
    o.certfile = c.cert;
    HTTP server(o);
    server.handlers.push_back({"/hi/...", [](Request& r) -> Co<Result> { co_return "hello " + r.captures[0]; }});
    // Many records, some of them sent in part: no byte like its neighbours.
    std::string large;
    for (std::size_t i = 0; i < (3 << 20) + 3; ++i) large += static_cast<char>('a' + (i * 7 + i / 1021) % 26);
    server.handlers.push_back({"/large", [&](Request&) -> Co<Result> { co_return large; }});
    std::string url = "https://127.0.0.1:" + std::to_string(*server.sslport());
    // The -k option accepts the self-signed certificate; -i adds the head to the output, so one
    // string shows both the status line and the body.
    auto out = serve(server, [&] { return run_output("curl -s -k --raw -i '" + url + "/hi/x%2By' 2>&1"); });
    EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find("hello x+y"), std::string::npos) << out;
    auto big = serve(server, [&] { return run_output("curl -s -k '" + url + "/hi/" + std::string(5000, 'q') + "' 2>&1"); });
    EXPECT_EQ(big, "hello " + std::string(5000, 'q'));
    // The rate limit makes the client read more slowly than the server can write, so 3 MiB take
    // about 0.15 s and sends may have to be resumed.
    auto got = serve(server, [&] { return run_output("curl -s -k --limit-rate 20M '" + url + "/large' 2>&1"); });
    EXPECT_TRUE(got == large) << got.size() << " bytes, not " << large.size();
    auto old = serve(server, [&] { return run_output("curl -s -k --tls-max 1.1 -o /dev/null -w '%{http_code}' '" + url + "/hi/a' 2>&1"); });
    // curl prints 000 as the code if no HTTP reply arrived, which is the case when the handshake
    // fails.
    EXPECT_EQ(old, "000");
    // The plain port beside it.
    auto plain = serve(server, [&] { return get(*server.port(), "/hi/p"); });
    EXPECT_EQ(plain.body(), "hello p");
    // Plain bytes on the TLS port close that connection only.
    testing::internal::CaptureStdout();
    auto wrong = serve(server, [&] { return get(*server.sslport(), "/hi/p"); });
    testing::internal::GetCapturedStdout();
    // Just the body is checked, so bytes the TLS side may send back before closing do not matter.
    EXPECT_EQ(wrong.body(), "");
}

TEST(HttpTls, KeyAndCertificateAreCheckedAtStart) {
    Cert a = make_cert("a"), b = make_cert("b");
    // Starts a server with the options and returns the message of the exception, or "" if the
    // constructor succeeded. The server is gone again when the lambda returns.
    auto error = [](Options o) {
        try {
            HTTP server(o);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    Options o;
    o.addr = "127.0.0.1";
    o.sslport = 0;
    o.keyfile = a.key;
    o.certfile = b.cert;
    // Both files exist and are valid by themselves, but the key is from a and the certificate from
    // b. The wording of this error is left open; the two missing files below have exact messages.
    EXPECT_NE(error(o), "");
    o.keyfile = a.dir + "/missing.pem";
    EXPECT_EQ(error(o), "failed to find keyfile " + a.dir + "/missing.pem");
    o.keyfile = a.key;
    o.certfile = a.dir + "/nocert.pem";
    EXPECT_EQ(error(o), "failed to find certfile " + a.dir + "/nocert.pem");
    o.certfile = a.cert;
    // With the matching pair the same options start, so the errors above came from the files and
    // not from another setting.
    EXPECT_EQ(error(o), "");
}

}  // namespace
}  // namespace qv::extlibs::http
