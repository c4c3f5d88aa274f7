/*
 * Runs blocking GET requests, each on a libcurl easy handle of its own. Both entry points fill a
 * Transfer and give it to perform(), which sets the options, runs the transfer and turns the
 * outcome into a Response or an exception. Meanwhile on_data() receives the body and appends it to
 * a string or passes it to the caller's callback, depending on which pointer is set. It notes in
 * the Transfer why it stopped, and perform() reads that after libcurl has returned.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace qv::platform::http_client {

namespace {

// Concurrent first requests wait here for one initialisation. If it throws, the flag stays unset
// and the next request tries again.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("could not start the HTTP client");
    });
}

// Either `body` or `on_chunk` is set, not both. They point into the caller's frame, which outlives
// the blocking perform().
struct Transfer {
    CURL* curl = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    std::string* body = nullptr;
    std::size_t max_body = 0;
    bool too_large = false;
    bool aborted = false;
    std::exception_ptr failure;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->body) {
        // The body never exceeds max_body, so the subtraction cannot wrap. With a limit of 100 and
        // 90 bytes held, 10 more are kept and 11 end the transfer.
        if (n > t->max_body - t->body->size()) {
            t->too_large = true;
            return 0;
        }
        t->body->append(data, n);
        return n;
    }
    // No exception may cross libcurl's frames: it is kept and thrown once the transfer ended.
    try {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!(*t->on_chunk)(status, std::string_view(data, n))) {
            t->aborted = true;
            return 0;
        }
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
    return n;
}

Response perform(const std::string& url, const Options& options, Transfer& t) {
    global_init();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error("could not start an HTTP request");
    t.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Without this libcurl may use signals for time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout);
    if (options.stall_timeout > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    // A stop by on_data() also reaches rc as a mere write error, so the recorded causes are
    // checked first.
    if (t.failure) std::rethrow_exception(t.failure);
    if (t.aborted) throw Error("HTTP request to " + url + " aborted");
    if (t.too_large) {
        throw Error("HTTP request to " + url + " failed: the body is longer than " + std::to_string(options.max_body_size) +
                    " bytes");
    }
    if (rc != CURLE_OK) {
        throw Error("HTTP request to " + url + " failed: " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
    }
    Response r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

}  // namespace

Response get(const std::string& url, const Options& options) {
    std::string body;
    Transfer t;
    t.body = &body;
    t.max_body = options.max_body_size;
    Response r = perform(url, options, t);
    r.body = std::move(body);
    return r;
}

Response get_streamed(const std::string& url, const ChunkCallback& on_chunk, const Options& options) {
    Transfer t;
    t.on_chunk = &on_chunk;
    return perform(url, options, t);
}

}  // namespace qv::platform::http_client
