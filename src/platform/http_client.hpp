// HTTP and HTTPS requests on libcurl: a GET that gives the status and the whole body, and a
// GET that hands the body over chunk by chunk as it arrives. Certificates are always verified
// (peer and host name); redirects are never followed; only http and https URLs are accepted.
// Every call runs on the calling thread and blocks until the answer is complete, fails, or a
// time-out ends it: call it from a thread of its own.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::platform::http_client {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    // Certificates to trust instead of the system's (a test's own certificate authority).
    std::string ca_file;
    // Seconds; 0 means no limit.
    long connect_timeout = 10;
    long total_timeout = 0;
    // A transfer that moves no byte for this many seconds fails.
    long stall_timeout = 30;
    // `get` only: a longer body fails the request.
    std::size_t max_body_size = 64u << 20;
};

struct Response {
    long status = 0;
    std::string body;
};

// Any status is a response; failures to connect, to verify the certificate, to read, a
// time-out or an oversized body throw Error with the reason.
Response get(const std::string& url, const Options& options = {});

// Called for each piece of the body with the response's status; returning false ends the
// transfer (the call then throws Error "aborted"); an exception it throws comes out of the call.
using ChunkCallback = std::function<bool(long status, std::string_view chunk)>;
// The body goes to `on_chunk` only; the result holds the status and an empty body.
Response get_streamed(const std::string& url, const ChunkCallback& on_chunk, const Options& options = {});

}  // namespace qv::platform::http_client
