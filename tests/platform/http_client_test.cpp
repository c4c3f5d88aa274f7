/*
 * Runs the HTTP client against a local Python server that each test starts for itself, so that
 * real sockets, timeouts and TLS are exercised. A test builds its addresses from the port the
 * server reports, makes the request and compares status, body or error text. Failures arrive as
 * thrown errors, which a small helper turns into strings; an HTTP status such as 404 is an
 * ordinary answer. The HTTPS test first makes two certificates, one to serve and one that must not
 * match.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/http_client.hpp"
#include "support/test_support.hpp"

namespace qv::platform::http_client {
namespace {

// The stub server of tests/fixtures/http, started for the test and ended with it.
class Stub {
public:
    // The stub prints its port and process id on its standard output. Reading both blocks until
    // they are there, so the port is known once the constructor returns. The exec replaces the
    // shell that popen starts, leaving no process in between.
    explicit Stub(const std::string& tls_args = "") {
        std::string cmd = "exec python3 '" + test::fixture("http/stub_server.py") + "' " + tls_args;
        pipe_ = popen(cmd.c_str(), "r");
        if (!pipe_ || std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) throw std::runtime_error("the stub did not start");
    }
    // The signal has to come first: pclose waits for the child to exit, and a server still running
    // would keep it waiting.
    ~Stub() {
        ::kill(pid_, SIGTERM);
        pclose(pipe_);
    }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

// An empty result means that no Error was thrown. Exceptions of other types pass through and fail
// the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The bytes must equal what the stub serves at /big. They run through all 256 values, zero
// included: index 1 gives 31, index 9 gives 279 & 255 = 23.
std::string big_body() {
    std::string s;
    for (int i = 0; i < 300000; ++i) s += static_cast<char>((i * 31) & 0xff);
    return s;
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in a fresh folder.
std::string make_certificate() {
    std::string dir = test::make_temp_dir();
    // The URLs name the host by address, so the certificate needs that address as a subject
    // alternative name. -nodes leaves the key without a passphrase, which nobody could type here.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "/key.pem' -out '" + dir +
                      "/cert.pem' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
    return dir;
}

TEST(HttpClient, GetGivesStatusAndBody) {
    Stub stub;
    struct Case {
        const char* path;
        long status;
        std::string body;
    } cases[] = {
        {"/hello", 200, "hello"},
        {"/missing", 404, "no such thing"},
        // Redirects are answers of their own, never followed.
        {"/redirect", 302, ""},
        {"/big", 200, big_body()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Response r = get(stub.url("http", c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(HttpClient, StreamedGetHandsOverEveryChunk) {
    Stub stub;
    std::string got;
    int chunks = 0;
    Response r = get_streamed(stub.url("http", "/big"), [&](long status, std::string_view chunk) {
        EXPECT_EQ(status, 200);
        got += chunk;
        ++chunks;
        return true;
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(got, big_body());
    EXPECT_GT(chunks, 1);

    long seen = 0;
    EXPECT_EQ(get_streamed(stub.url("http", "/missing"), [&](long status, std::string_view) { return seen = status, true; }).status,
              404);
    EXPECT_EQ(seen, 404);

    int calls = 0;
    // The first call returns 1 < 2, true, and the transfer goes on; the second returns false and
    // ends it, so a third call would show that the abort was ignored.
    EXPECT_EQ(error_of([&] { get_streamed(stub.url("http", "/big"), [&](long, std::string_view) { return ++calls < 2; }); }),
              "HTTP request to " + stub.url("http", "/big") + " aborted");
    EXPECT_EQ(calls, 2);
    // An exception from the callback reaches the caller with its own type, not wrapped in Error.
    EXPECT_THROW(get_streamed(stub.url("http", "/big"), [](long, std::string_view) -> bool { throw std::logic_error("mine"); }),
                 std::logic_error);
}

TEST(HttpClient, FailuresAreErrors) {
    Stub stub;
    Options small;
    small.max_body_size = 1000;
    EXPECT_NE(error_of([&] { get(stub.url("http", "/big"), small); }).find("the body is longer than 1000 bytes"),
              std::string::npos);
    Options stall;
    stall.stall_timeout = 1;
    EXPECT_NE(error_of([&] { get(stub.url("http", "/stall"), stall); }), "");
    Options total;
    total.total_timeout = 1;
    EXPECT_NE(error_of([&] { get(stub.url("http", "/stall"), total); }), "");
    // Nothing listens on port 1; other schemes are refused before any connection.
    EXPECT_NE(error_of([] { get("http://127.0.0.1:1/"); }), "");
    EXPECT_NE(error_of([] { get("file:///etc/passwd"); }), "");
}

TEST(HttpClient, HttpsVerifiesTheCertificate) {
    std::string ours = make_certificate();
    std::string other = make_certificate();
    Stub stub("'" + ours + "/cert.pem' '" + ours + "/key.pem'");
    Options trusted;
    trusted.ca_file = ours + "/cert.pem";
    Response r = get(stub.url("https", "/hello"), trusted);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    std::string streamed;
    get_streamed(stub.url("https", "/big"), [&](long, std::string_view c) { return streamed += c, true; }, trusted);
    EXPECT_EQ(streamed, big_body());

    // Both certificates carry the same name and address, so a check of those alone would wrongly
    // pass.
    Options unknown;
    unknown.ca_file = other + "/cert.pem";
    EXPECT_NE(error_of([&] { get(stub.url("https", "/hello"), unknown); }), "");
    // Nor is it in the system's store.
    EXPECT_NE(error_of([&] { get(stub.url("https", "/hello")); }), "");
}

}  // namespace
}  // namespace qv::platform::http_client
