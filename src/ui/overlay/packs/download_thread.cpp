/*
 * Serves pack listings, previews and downloads as operations of one worker. make_module registers
 * them; set_server has to run before the others, as it fills the base URL they use. get_pack_list
 * and get are coroutines that wait on promises, and update_loop is what ends the waits for
 * finished download threads and elapsed pauses, so a slow archive does not hold up other calls.
 * Listings are also remembered in Worker, from which get takes the expected size of an archive.
 */
#include "ui/overlay/packs/download_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "asset_system.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "context.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/http_client.hpp"
#include "platform/thread.hpp"
#include "ui/overlay/packs/download.hpp"

namespace qv::ui::overlay::packs::download_thread {

namespace http = platform::http_client;
using threadify::Args;

namespace {

const log::Logger& logger() {
    static const log::Logger l(module_name);
    return l;
}

struct RunningDownload {
    std::shared_ptr<platform::Thread> thread;
    async::promise::Settle resolve;
};

// The worker's memory between calls, reached through worker(). listed gives get the file sizes,
// previews saves repeated requests, and downloads and pauses hold the resolvers that update_loop
// fires.
struct Worker {
    std::string http_base;
    std::string https_base;
    std::string ca_file;
    // version -> folder -> record of the latest listing that held it
    std::map<int, std::map<std::string, Value>> listed;
    // version -> folder -> preview map
    std::map<int, std::map<std::string, Value>> previews;
    std::vector<RunningDownload> downloads;
    // Failed list requests in a row, and the waits before the next one.
    int list_failures = 0;
    std::vector<std::pair<std::chrono::steady_clock::time_point, async::promise::Settle>> pauses;
};

Worker& worker() { return local<Worker>(); }

int whole(const Value& v) { return v.is_number() && std::isfinite(v.as_number()) ? static_cast<int>(v.as_number()) : 0; }

std::string number_text(const Value& v) { return v.is_number() ? log::format_number(v.as_number()) : log::to_text(v); }

// Numbers are accepted too, since ports may be passed as 8003 rather than as text; a missing
// argument gives the empty string.
std::string text_arg(const Args& a, std::size_t i) {
    if (i >= a.size()) return "";
    if (a[i].is_string()) return a[i].as_string();
    if (a[i].is_number()) return log::format_number(a[i].as_number());
    return "";
}

std::optional<Value> json_request(const std::string& suffix) {
    Worker& w = worker();
    // The suffix is escaped as one piece, slashes included: get_packs/1/50 goes out as
    // get_packs%2f1%2f50.
    std::string url = w.https_base + download::escape(suffix);
    http::Options options;
    options.ca_file = w.ca_file;
    options.max_body_size = max_body_size;
    options.total_timeout = 60;
    http::Response r;
    try {
        r = http::get(url, options);
    } catch (const http::Error& e) {
        logger()("'" + url + "' api request failed:", e.what());
        return std::nullopt;
    }
    if (r.status != 200) {
        logger()("'" + url + "' api request failed");
        return std::nullopt;
    }
    return decode_body(r.body);
}

// Ends the waits of downloads whose thread has ended.
void check_downloads() {
    auto& list = worker().downloads;
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].thread->is_running()) {
            ++i;
            continue;
        }
        // The resolver is moved out and the entry erased before the call, because resolving may
        // let a waiting coroutine run and touch this list. i stays put, as the next entry has
        // moved into its place.
        auto resolve = std::move(list[i].resolve);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        resolve({});
    }
}

// Ends the pauses whose time has come.
void check_pauses() {
    auto& list = worker().pauses;
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].first > now) {
            ++i;
            continue;
        }
        auto resolve = std::move(list[i].second);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        resolve({});
    }
}

// A failing server is asked again only after a pause that doubles with every failure, while the
// worker serves other calls.
async::promise pause_after_failures() {
    Worker& w = worker();
    if (w.list_failures > 0) {
        // With three failures in a row retry_delay gives 4 seconds, so the pause ends 4000 ms from
        // now; check_pauses resolves it in the first update after that.
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(retry_delay(w.list_failures) * 1000));
        async::promise paused([&](async::promise::Settle resolve, async::promise::Settle) {
            w.pauses.emplace_back(until, std::move(resolve));
        });
        co_await async::busy_await(paused, async::in_coroutine_loop);
    }
    co_return Value();
}

async::promise get_pack_list(Args a) {
    asset_system::load();
    // The register of installed packs is needed below to filter the answer, so it is requested
    // first if the mirror does not hold it yet.
    if (!asset_system::mirror().get(Value(asset_system::loaders::pack::register_key)).is_table()) {
        async::promise registered = asset_system::request(Value(asset_system::loaders::pack::register_key), "pack.load_register");
        co_await async::busy_await(registered, async::in_coroutine_loop);
    }
    Value start = a.size() > 0 ? a[0] : Value();
    Value stop = a.size() > 1 ? a[1] : Value();
    async::promise paused = pause_after_failures();
    co_await async::busy_await(paused, async::in_coroutine_loop);
    std::optional<Value> answer = json_request("get_packs/" + number_text(start) + "/" + number_text(stop));
    if (!answer || !answer->is_table()) {
        // Only a failed request or a non-table answer lengthens the next pause; an answer whose
        // records are all skipped still resets the count.
        ++worker().list_failures;
        co_return Value();
    }
    worker().list_failures = 0;
    auto& records = answer->as_table().array;
    // An empty answer marks the end of the list and returns true, which differs from nil for a
    // failure and from the empty table given when the records were all installed or unusable.
    if (records.empty() && answer->as_table().hash.empty()) co_return Value(true);

    std::set<std::pair<int, std::string>> installed;
    const Value& reg = asset_system::mirror().get(Value(asset_system::loaders::pack::register_key));
    if (reg.is_table()) {
        for (const Value& p : reg.as_table().array) {
            if (!p.is_table() || !p.get(Value("id")).is_string()) continue;
            installed.emplace(whole(p.get(Value("game_version"))), p.get(Value("id")).as_string());
        }
    }

    Worker& w = worker();
    std::vector<Value> kept;
    // Walking backwards lets the first of several records with one version and folder be the one
    // that stays in listed; the reverse after the loop restores the server's order.
    for (std::size_t i = records.size(); i-- > 0;) {
        const Value& r = records[i];
        if (std::string why = record_fault(r); !why.empty()) {
            logger()("Skipping a pack record:", why);
            continue;
        }
        int version = whole(r.get(Value("game_version")));
        const std::string& folder = r.get(Value("folder_name")).as_string();
        // Remembered before the installed check, so get knows the size of a pack that is already
        // installed too.
        w.listed[version][folder] = r;
        if (!installed.count({version, r.get(Value("id")).as_string()})) kept.push_back(r);
    }
    std::reverse(kept.begin(), kept.end());
    Value out = Value::table();
    for (auto& r : kept) out.as_table().push_back(std::move(r));
    co_return out;
}

Value get_preview_data(Args a) {
    int version = a.empty() ? 0 : whole(a[0]);
    std::string folder = text_arg(a, 1);
    auto& cache = worker().previews[version];
    auto it = cache.find(folder);
    if (it != cache.end()) return it->second;
    std::optional<Value> answer = json_request("get_pack_preview_data/" + std::to_string(version) + "/" + folder);
    // A failure is not cached, so the next call asks again.
    if (!answer) return Value();
    cache[folder] = *answer;
    return *answer;
}

async::promise get(Args a) {
    Worker& w = worker();
    download::Job job;
    job.version = a.empty() ? Value() : a[0];
    job.folder = text_arg(a, 1);
    job.cache = download::cache_folder;
    job.base_url = w.https_base;
    job.ca_file = w.ca_file;
    int version = whole(job.version);
    // The size comes from the latest listing; a pack that was not listed keeps 0, and run then
    // skips the length check.
    if (auto v = w.listed.find(version); v != w.listed.end()) {
        if (auto r = v->second.find(job.folder); r != v->second.end()) {
            const Value& size = r->second.get(Value("file_size"));
            if (size.is_number() && std::isfinite(size.as_number()) && size.as_number() > 0) {
                job.expected_size = static_cast<std::uint64_t>(size.as_number());
            }
        }
    }
    auto thread = download::make_thread();
    // Cleared before the thread starts, as an old error text would otherwise be popped below and
    // reported for this run.
    platform::get_channel(download::error_channel(version, job.folder)).clear();
    thread->start(download::thread_arguments(job));
    async::promise ended([&](async::promise::Settle resolve, async::promise::Settle) {
        w.downloads.push_back(RunningDownload{thread, std::move(resolve)});
    });
    co_await async::busy_await(ended, async::in_coroutine_loop);
    thread->join_ended();

    std::optional<std::string> error = thread->get_error();
    // An error of the thread itself takes precedence; failures caught by thread_entry arrive on
    // the channel instead.
    if (!error) {
        if (auto m = platform::get_channel(download::error_channel(version, job.folder)).pop()) {
            error = m->is_string() ? m->as_string() : log::to_text(*m);
        }
    }
    if (error) co_return Value(*error);
    logger()("Done");
    co_return Value();
}

threadify::Module make_module() {
    platform::fs::create_directory(std::string(download::cache_folder).substr(0, std::string(download::cache_folder).size() - 1));
    threadify::Module m;
    m.operations["set_server"] = [](Args a) {
        Worker& w = worker();
        std::string host = text_arg(a, 0);
        w.http_base = "http://" + host + ":" + text_arg(a, 1) + "/";
        w.https_base = "https://" + host + ":" + text_arg(a, 2) + "/";
        w.ca_file = text_arg(a, 3);
        return Value();
    };
    m.operations["get_pack_list"] = [](Args a) -> async::promise { return get_pack_list(std::move(a)); };
    m.operations["get_preview_data"] = [](Args a) { return get_preview_data(std::move(a)); };
    m.operations["get"] = [](Args a) -> async::promise { return get(std::move(a)); };
    m.update_loop = [] {
        asset_system::mirror_client::update(true, 0);
        if (threadify::loaded()) threadify::update();
        check_downloads();
        check_pauses();
    };
    return m;
}

}  // namespace

void define() {
    // A static initialiser runs once even when several threads call this at the same time, so the
    // module is defined a single time.
    static const bool defined = (threadify::define(module_name, make_module), true);
    (void)defined;
}

threadify::ThreadProxy require() {
    define();
    return threadify::require(module_name);
}

std::optional<Value> decode_body(std::string_view body) {
    if (body.empty() || (body[0] != '{' && body[0] != '[')) return std::nullopt;
    if (body.size() > max_body_size) return std::nullopt;
    int depth = 0;
    bool in_string = false;
    // Measures nesting before the parser sees the text, so a deep body is refused early. Brackets
    // inside strings are skipped, and a backslash skips the next character, so an escaped quote
    // does not end the string. Stray closing brackets only lower the count and are left to the
    // parser.
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // 32 open levels pass, the 33rd is refused.
            if (++depth > max_json_depth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        return json_value::read(body);
    } catch (const json_value::Error&) {
        return std::nullopt;
    }
}

std::string record_fault(const Value& record) {
    if (!record.is_table()) return "not an object";
    if (!record.get(Value("id")).is_string()) return "no text 'id'";
    const Value& folder = record.get(Value("folder_name"));
    if (!folder.is_string()) return "no text 'folder_name'";
    const Value& v = record.get(Value("game_version"));
    if (!v.is_number() || !std::isfinite(v.as_number()) || std::floor(v.as_number()) != v.as_number() ||
        std::fabs(v.as_number()) > 1e6) {
        return "no whole-number 'game_version' in '" + folder.as_string() + "'";
    }
    return "";
}

// One failure gives 1, three give 4, five give 16; six reach 32 and are cut to 30. Stopping at 30
// also ends the loop early for a large count.
double retry_delay(int failures) {
    double d = 1;
    for (int i = 1; i < failures && d < 30; ++i) d *= 2;
    return std::min(d, 30.0);
}

}  // namespace qv::ui::overlay::packs::download_thread
