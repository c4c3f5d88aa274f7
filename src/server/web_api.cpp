/*
 * Answers HTTP requests for scores, replays and packs from one thread. thread_entry() prepares
 * everything in order: the pack register, the server, the replay path and newest scores from the
 * database, the routes, then the archives; only after that does its loop serve requests. Each
 * route leads to a coroutine that gets the one State by reference and returns a body, or throws.
 * State has no lock, so a handler may rely on it staying unchanged only between two co_awaits.
 * Handlers with long work await http::next() so that other connections go on meanwhile.
 */
#include "server/web_api.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include "asset_system.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/loaders/pack/preview.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "compat/numeric.hpp"
#include "extlibs/http.hpp"
#include "extlibs/zip_writer.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "msgpack.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/thread.hpp"
#include "server/database.hpp"
#include "server/init.hpp"
#include "server/settings.hpp"
#include "server/web_api/json.hpp"
#include "threadify.hpp"

namespace qv::server::web_api {

namespace fs = platform::fs;
namespace http = extlibs::http;
using platform::Value;
using async::Values;

namespace {

constexpr double newest_window = NewestScores::window;
constexpr const char* week_cache = "max-age=604800, must-revalidate";
constexpr const char* zip_folder = "zip_cache";

double now_seconds() { return static_cast<double>(std::time(nullptr)); }

// An archive written file by file to a temporary name and renamed once whole.
class ArchiveBuild {
public:
    // Members are initialised in the order of their declaration, so the paths must stay declared
    // before files_ and writer_, which are built from them. Version "21" and folder "abc" read
    // "packs21/abc" and write "zip_cache/21_abc.zip", through a temporary name that adds the
    // process id.
    ArchiveBuild(const std::string& version, const std::string& folder)
        : pack_("packs" + version + "/" + folder),
          folder_(folder),
          target_(std::string(zip_folder) + "/" + version + "_" + folder + ".zip"),
          temp_(target_ + "." + std::to_string(::getpid()) + ".qvtmp"),
          files_(files_below(pack_)),
          writer_(temp_) {}
    // Covers an error thrown by step() as well as a build abandoned halfway: the partial file
    // goes, and an older archive under the target name stays untouched.
    ~ArchiveBuild() {
        if (!finished_) fs::remove(temp_);
    }

    // Adds the next file; false once every file is in and the archive is in place.
    bool step() {
        // One file per call, so that a caller may yield between files. Names inside the archive
        // start with the folder name, so unpacking gives one folder.
        if (next_ < files_.size()) {
            const std::string& name = files_[next_++];
            std::string path = pack_ + "/" + name;
            auto info = fs::info(path);
            // Checked before reading: the format holds no file of 4 GiB or more.
            if (info && info->size >= 0xffffffffll) throw std::runtime_error("the file " + path + " is too large for an archive");
            writer_.add(folder_ + "/" + name, fs::read(path), info ? info->modtime : -1);
            return true;
        }
        writer_.finish();
        fs::rename(temp_, target_);
        // Set only after the rename: if finish() or rename() throws, the destructor still removes
        // the temporary file.
        finished_ = true;
        return false;
    }
    const std::string& target() const { return target_; }

private:
    std::string pack_, folder_, target_, temp_;
    std::vector<std::string> files_;
    std::size_t next_ = 0;
    extlibs::zip_writer::Writer writer_;
    bool finished_ = false;
};

struct State {
    log::Logger logger{"server.web_api"};
    std::string replay_root = "server/replays/";
    NewestScores newest;
    std::map<std::string, double> file_sizes;  // "<version>_<folder>" of the packs at start
    std::set<std::string> building;            // archives being written now

    // No separator is added after the root, so replay_root has to end with a slash. Hash "ab12"
    // gives "server/replays/ab/ab12" with the default root.
    std::string replay_path(const std::string& hash) const { return replay_root + hash.substr(0, 2) + "/" + hash; }

    bool has_replay(const Value& hash) const {
        // The order matters: the text is known to be hexadecimal before it becomes part of a path.
        return hash.is_string() && is_replay_hash(hash.as_string()) && fs::is_file(replay_path(hash.as_string()));
    }
    bool has_video(const Value& record) const {
        const Value& hash = record.get(Value("replay_hash"));
        return has_replay(hash) && fs::is_file(replay_path(hash.as_string()) + ".mp4");
    }
    // packs() finishes with this reference without suspending, so the loop's mirror update cannot
    // run while it reads.
    const Value& register_list() const { return asset_system::mirror().get(Value(asset_system::loaders::pack::register_key)); }
};

http::Result json_answer(http::Headers& headers, const Value& v) {
    headers["content-type"] = "application/json";
    return json::write(v);
}

Value with_video(const State& st, const Value& record) {
    // The flag goes into a copy, leaving the caller's record as it was; a value that is no table
    // is passed on without a flag.
    Value r = record.deep_copy();
    if (r.is_table()) r.set(Value("has_video"), Value(st.has_video(record)));
    return r;
}

http::Co<http::Result> newest_scores(State& st, http::Request& r) {
    // Text that is no number counts as 0 seconds, which matches only records stamped later than
    // now.
    double seconds = number_of(r.captures[0]).value_or(0);
    // The answer holds deep copies, so has_video is added without touching the stored list. It is
    // looked up for each request because a video may appear after its score.
    Value out = st.newest.answer(seconds, now_seconds());
    for (auto& rec : out.as_table().array)
        if (rec.is_table()) rec.set(Value("has_video"), Value(st.has_video(rec)));
    co_return json_answer(r.headers, out);
}

http::Co<http::Result> leaderboard(State& st, http::Request& r) {
    std::string pack = http::unescape(r.captures[0], false);
    std::string level = http::unescape(r.captures[1], false);
    std::string options_text = http::unescape(r.captures[2], false);
    Value options = json_value::read(options_text);
    if (!options.is_table()) throw std::runtime_error("level options must be an object");
    Value mult = options.get(Value("difficulty_mult"));
    if (!mult.is_number()) throw std::runtime_error("level options need a number difficulty_mult");
    // The rounded multiplier replaces the one sent before the options are encoded, so the database
    // gets the rounded number in its msgpack bytes.
    options.set(Value("difficulty_mult"), Value(compat::numeric::float_round(mult.as_number())));
    Values answer = database::execute("get_leaderboard", {Value(pack), Value(level), Value(msgpack::encode(options))});
    // Stays an empty table when the database answers with nothing or with no table, which the
    // client receives as "[]".
    Value out = Value::table();
    if (!answer.empty() && answer[0].is_table())
        for (const auto& row : answer[0].as_table().array) out.as_table().push_back(with_video(st, row));
    co_return json_answer(r.headers, out);
}

http::Co<http::Result> video(State& st, http::Request& r) {
    const std::string& hash = r.captures[0];
    if (st.has_replay(Value(hash))) {
        // Opening the video is the look whether it is there (one walk of the path fewer).
        std::optional<http::BodyAnswer> answer;
        try {
            answer = http::HTTP::file(st.replay_path(hash) + ".mp4", r.headers, r.request_headers);
        } catch (const fs::Error&) {
            if (fs::is_file(st.replay_path(hash) + ".mp4")) throw;  // there but unreadable: a failure
        }
        if (answer) {
            // Set only once the file has been opened, so the text answer for a missing video is
            // not kept by clients for a week.
            r.headers["cache-control"] = week_cache;
            co_return std::move(*answer);
        }
    }
    co_return std::string("video for this replay hasn't finished processing, or doesn't exist");
}

http::Co<http::Result> replay(State& st, http::Request& r) {
    const std::string& hash = r.captures[0];
    if (st.has_replay(Value(hash))) co_return http::HTTP::file(st.replay_path(hash), r.headers, r.request_headers);
    co_return std::string("invalid replay hash");
}

http::Co<http::Result> preview(State& st, http::Request& r) {
    // Compared as a number, so "21.0" is accepted here, unlike in pack(). An unknown version
    // raises an error, while a bad folder name gives an empty list.
    auto number = number_of(r.captures[0]);
    if (!number || (*number != 192 && *number != 20 && *number != 21))
        throw std::runtime_error("unsupported game version: " + r.captures[0]);
    const std::string& folder = r.captures[1];
    if (!is_folder_name(folder)) co_return json_answer(r.headers, Value::table());
    std::string key = asset_system::loaders::pack::preview::preview_key(*number, folder);
    async::promise p = asset_system::request(Value(key), "pack.compat.preview_data", {Value(*number), Value(folder)});
    p.err([](const Values&) {});  // read below
    // Other connections go on while the index works.
    while (!p.executed()) co_await http::next();
    if (!p.resolved()) {
        const Values& v = p.result();
        throw std::runtime_error(v.empty() ? std::string("asset request failed") : log::to_text(v[0]));
    }
    // The promise only tells that the request is done; the data itself is read from the mirror
    // under the key that was requested.
    co_return json_answer(r.headers, asset_system::mirror().get(Value(key)));
}

http::Co<http::Result> packs(State& st, http::Request& r) {
    auto start = number_of(r.captures[0]);
    auto stop = number_of(r.captures[1]);
    if (!start || !stop) throw std::runtime_error("pack positions must be numbers");
    const Value& reg = st.register_list();
    Value out = Value::table();
    std::size_t count = reg.is_table() ? reg.as_table().array.size() : 0;
    // Positions count from 1 and include both ends: with 3 packs, 2 to 9 gives the second and
    // third. The start must be whole and within the list, otherwise the answer is empty. Bounding
    // the loop by count keeps a huge stop from running on.
    if (*start >= 1 && *start == std::floor(*start) && *start <= static_cast<double>(count) && *stop >= *start) {
        for (double i = *start; i <= *stop && i <= static_cast<double>(count); ++i) {
            // Copied before file_size is added, so the mirror's own record stays as it was loaded.
            Value record = reg.as_table().array[static_cast<std::size_t>(i) - 1].deep_copy();
            if (record.is_table()) {
                std::string name = log::to_text(record.get(Value("game_version"))) + "_" +
                                   log::to_text(record.get(Value("folder_name")));
                // file_sizes is filled by compress_all() under the same "<version>_<folder>" text;
                // a pack without an entry there is listed without a size.
                if (auto it = st.file_sizes.find(name); it != st.file_sizes.end())
                    record.set(Value("file_size"), Value(it->second));
            }
            out.as_table().push_back(std::move(record));
        }
    }
    co_return json_answer(r.headers, out);
}

http::Co<http::Result> pack(State& st, http::Request& r) {
    const std::string& version = r.captures[0];
    const std::string& folder = r.captures[1];
    std::string missing = "Could not find pack at 'packs" + version + "/" + folder + "'!";
    // Both captures are checked before any path is looked up, since they become part of the pack
    // folder and the archive name.
    if (!game_version(version) || !is_folder_name(folder)) co_return missing;
    std::string archive = std::string(zip_folder) + "/" + version + "_" + folder + ".zip";
    // A partly written archive is never sent: wait for the request that writes it.
    while (st.building.count(archive)) co_await http::next();
    // Looked up again after the wait: if the other request failed, no archive is there and this
    // request tries to build it itself.
    if (!fs::is_file(archive)) {
        if (!fs::is_directory("packs" + version + "/" + folder)) co_return missing;
        st.logger("Compressing packs" + version + "/" + folder);
        // No co_await lies between the end of the wait above and this insert, so two requests
        // cannot both start to write the same archive.
        st.building.insert(archive);
        bool ok = true;
        // The outer try catches errors from listing the pack and opening the archive, the inner
        // one those from adding files. Either way the build object is gone before the answer is
        // sent, and its temporary file with it.
        try {
            ArchiveBuild build(version, folder);
            for (;;) {
                bool more = false;
                try {
                    more = build.step();
                } catch (const std::exception& e) {
                    st.logger("Failed to compress packs" + version + "/" + folder + ": " + e.what());
                    ok = false;
                    break;
                }
                if (!more) break;
                // Lets other connections go on after each file; a single large file is still added
                // in one go.
                co_await http::next();
            }
        } catch (const std::exception& e) {
            st.logger("Failed to compress packs" + version + "/" + folder + ": " + e.what());
            ok = false;
        }
        // Both catch blocks lead here, so a failed build also releases the requests waiting for
        // this name.
        st.building.erase(archive);
        if (!ok) co_return std::string("Failed to compress pack");
    }
    auto answer = http::HTTP::file(archive, r.headers, r.request_headers);
    r.headers["cache-control"] = week_cache;
    co_return answer;
}

// Brings the archives up to date before the first request, so it never yields between files. One
// pack that fails ends the whole run with an error, which thread_entry() does not catch.
void compress_all(State& st) {
    st.logger("Compressing all packs");
    const Value reg = st.register_list();
    if (reg.is_table()) {
        for (const auto& record : reg.as_table().array) {
            if (!record.is_table()) continue;
            std::string version = log::to_text(record.get(Value("game_version")));
            std::string folder = log::to_text(record.get(Value("folder_name")));
            std::string pack_folder = "packs" + version + "/" + folder;
            std::string archive = std::string(zip_folder) + "/" + version + "_" + folder + ".zip";
            // An archive from time 100 is rebuilt when a file in the pack has time 130, and kept
            // when the newest time is also 100. If the pack folder is missing its time is -1, so
            // an existing archive stays.
            auto info = fs::info(archive);
            // The folder's own time misses edits in its subfolders: the whole tree counts.
            if (!info || info->type != fs::FileType::file || info->modtime < newest_modtime(pack_folder)) {
                st.logger("Compressing " + pack_folder);
                try {
                    ArchiveBuild build(version, folder);
                    while (build.step()) {
                    }
                } catch (const std::exception& e) {
                    st.logger("Failed to compress " + pack_folder + ": " + e.what());
                    throw std::runtime_error("Failed to compress pack");
                }
                // Read again because the earlier info describes the archive before the build, or
                // none at all.
                info = fs::info(archive);
            }
            if (info) st.file_sizes[version + "_" + folder] = static_cast<double>(info->size);
        }
    }
    st.logger("Done compressing all packs");
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so an empty TLS_KEY leads to plain HTTP.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

// The other methods call as_table() unchecked, so list_ has to be a table even when the start
// value is not.
NewestScores::NewestScores(Value start) : list_(start.is_table() ? start : Value::table()) {}

std::size_t NewestScores::size() const { return list_.as_table().array.size(); }

Value NewestScores::answer(double seconds, double now) {
    // Written as a negated comparison so that NaN enters the branch too and becomes 0. Larger
    // values are cut to the window, while negative ones pass and match only records from the
    // future.
    if (!(seconds <= window)) seconds = std::isnan(seconds) ? 0 : window;
    auto& channel = platform::get_channel("new_scores");
    auto& list = list_.as_table().array;
    while (auto record = channel.pop()) list.push_back(std::move(*record));
    // A record without a numeric timestamp gets twice the window as its age, so it is dropped
    // below and never answered.
    auto age = [&](const Value& rec) {
        const Value& t = rec.is_table() ? rec.get(Value("timestamp")) : Value();
        return t.is_number() ? now - t.as_number() : window * 2;
    };
    // No answer can reach records past the window: they would only grow the list.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Value& rec) { return !(age(rec) < window); }), list.end());
    // Dropping and answering both use strict limits: at now = 5,000,000 a record from 2,000,000 is
    // exactly as old as the window and gone, while one from 2,000,001 stays.
    Value out = Value::table();
    for (const auto& rec : list)
        if (age(rec) < seconds) out.as_table().push_back(rec.deep_copy());
    return out;
}

bool is_replay_hash(std::string_view s) {
    // The cast is needed because isxdigit is undefined for negative char values. Dots and slashes
    // fail the test, so a capture such as "ab12.mp4" is refused.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool is_folder_name(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    // Bytes from 0x80 up are allowed, so folder names in UTF-8 pass, as do spaces.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

std::optional<int> game_version(std::string_view s) {
    // The exact text is compared because it goes into folder names as it stands: "021" and "21.0"
    // are refused.
    if (s == "192") return 192;
    if (s == "20") return 20;
    if (s == "21") return 21;
    return std::nullopt;
}

std::optional<double> number_of(std::string_view s) {
    std::string t(s);
    std::size_t a = 0;
    while (a < t.size() && std::isspace(static_cast<unsigned char>(t[a]))) ++a;
    if (a == t.size()) return std::nullopt;
    char c = t[a];
    // Keeps out the words "inf" and "nan", which strtod would accept; a signed "-inf" still gets
    // through, so callers need their own range checks.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(t.c_str() + a, &end);
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Something must have been read and only white space may follow: " 12 " gives 12, "12abc" and
    // "-" give nothing.
    if (*end || end == t.c_str() + a || std::isnan(d)) return std::nullopt;
    return d;
}

std::int64_t newest_modtime(const std::string& folder) {
    auto info = fs::info(folder);
    if (!info) return -1;
    // Starts with the folder's own time, which changes when an entry directly inside it is added
    // or removed. An entry that vanishes during the walk returns -1 and so cannot win the maximum.
    std::int64_t newest = info->modtime;
    if (info->type == fs::FileType::directory)
        for (const auto& name : fs::list(folder)) newest = std::max(newest, newest_modtime(folder + "/" + name));
    return newest;
}

std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> out;
    // A std::function because the lambda calls itself by name. Paths passed down are relative to
    // the folder, and empty for the folder itself.
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        std::string path = relative.empty() ? folder : folder + "/" + relative;
        for (const auto& name : fs::list(path)) {
            std::string rel = relative.empty() ? name : relative + "/" + name;
            auto info = fs::info(folder + "/" + rel);
            // An entry may be gone between the listing and this look; it is left out instead of
            // failing the walk.
            if (!info) continue;
            if (info->type == fs::FileType::directory) walk(rel);
            else if (info->type == fs::FileType::file) out.push_back(rel);
        }
    };
    walk("");
    // Makes the order independent of how the file system lists entries: "b.txt" and "a/c.txt" come
    // out as "a/c.txt", "b.txt".
    std::sort(out.begin(), out.end());
    return out;
}

void thread_entry(std::vector<Value>) {
    // Declared before the server, so it is destroyed after it: the handlers hold a reference to
    // it.
    State st;
    // Blocks until the register has been loaded, since compress_all() and packs() take their pack
    // list from it.
    async::busy_await(asset_system::request(Value(asset_system::loaders::pack::register_key), "pack.load_register"));

    if (!fs::is_directory(zip_folder)) fs::create_directory(zip_folder);
    fs::remove_stale_temporaries(zip_folder);

    http::Options o;
    o.addr = settings::web_address();
    o.allow_cors = true;
    o.log = 0;
    o.log_module = "server.web_api";
    o.request_timeout_seconds = settings::web_request_timeout_seconds();
    o.close_timeout_seconds = settings::web_close_timeout_seconds();
    o.max_connections = settings::web_max_connections();
    auto key = env("TLS_KEY");
    auto cert = env("TLS_CERT");
    // Both files are needed for HTTPS. With them the main port speaks HTTPS and the plain port is
    // opened beside it; without them the main port speaks HTTP.
    if (key && cert) {
        o.sslport = settings::web_port();
        o.port = settings::web_plain_port();
    } else {
        st.logger("WARNING: Falling back to http as no certificate or key were specified");
        o.port = settings::web_port();
    }
    o.keyfile = key;
    o.certfile = cert;
    http::HTTP server(o);
    if (auto p = server.sslport()) st.logger("listening for https on", o.addr, static_cast<double>(*p));
    if (auto p = server.port()) st.logger("listening for http on", o.addr, static_cast<double>(*p));

    database::set_identity(3);
    Values path = database::execute("get_replay_path");
    if (!path.empty() && path[0].is_string()) st.replay_root = path[0].as_string();

    Values newest = database::execute("get_newest_scores", {Value(newest_window)});
    if (!newest.empty() && newest[0].is_table()) st.newest = NewestScores(newest[0]);

    // Each "..." in a pattern becomes one entry of r.captures, counted from 0 in the order of the
    // path, so a handler's indexes must match its pattern here.
    auto route = [&](const char* pattern, http::Co<http::Result> (*f)(State&, http::Request&)) {
        server.handlers.push_back({pattern, [&st, f](http::Request& r) { return f(st, r); }});
    };
    route("/get_newest_scores/...", newest_scores);
    route("/get_leaderboard/.../.../...", leaderboard);
    route("/get_video/...", video);
    route("/get_replay/...", replay);
    route("/get_pack_preview_data/.../...", preview);
    route("/get_packs/.../...", packs);
    route("/get_pack/.../...", pack);

    // Runs before the first run_once(), so no request can build an archive at the same time and
    // packs() finds the sizes filled in.
    compress_all(st);

    while (!platform::stop_requested()) {
        // The asset updates share the loop with the server because preview() waits across rounds
        // for its request; a stop is noticed only between rounds.
        asset_system::mirror_client::update(true, 0);
        threadify::update();
        server.run_once();
    }
}

std::shared_ptr<platform::Thread> make_thread() { return platform::Thread::create("server/web_api", thread_entry); }

void install() {
    // Static, so that both hooks share the thread object and it outlives this call. Starting works
    // without the create hook, since a missing thread is made then.
    static std::shared_ptr<platform::Thread> thread;
    auto& hooks = init::hooks();
    hooks.create_web_api = [] { thread = make_thread(); };
    hooks.start_web_api = [] {
        if (!thread) thread = make_thread();
        thread->start({});
    };
}

}  // namespace qv::server::web_api
