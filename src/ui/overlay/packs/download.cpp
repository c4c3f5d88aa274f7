/*
 * Fetches one pack archive and installs it, with run as the spine: it checks the names, streams
 * the archive into a cache file while pushing percentages, compares the length, then hands the
 * file to extract, which unpacks it into a staging folder and lets install rename the result into
 * place. Failures travel as exceptions up to thread_entry, which turns them into one text on the
 * error channel. A Job enters the thread as a flat list of values, so thread_arguments and
 * thread_entry must agree on their order.
 */
#include "ui/overlay/packs/download.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "async.hpp"
#include "extlibs/zip.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/http_client.hpp"

namespace qv::ui::overlay::packs::download {

namespace fs = platform::fs;
namespace http = platform::http_client;

namespace {

const log::Logger& logger() {
    static const log::Logger l(log_name);
    return l;
}

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string version_text(int version) { return std::to_string(version); }

// The cache file, written natively: a download can be large and arrives in many small pieces.
class CacheFile {
public:
    // stdio needs the native path, while fs::remove takes the one relative to the save directory,
    // so both are kept.
    explicit CacheFile(const std::string& path) : path_(path) {
        native_ = fs::save_directory() + "/" + path;
        file_ = std::fopen(native_.c_str(), "wb");
        if (!file_) throw Failure("Could not open " + path + " for writing");
    }
    ~CacheFile() { close(); }
    void write(std::string_view chunk) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) {
            throw Failure("Could not write " + path_);
        }
    }
    // fclose flushes what stdio still buffers, so a full disk may show up only here; run therefore
    // checks the result before extracting. Clearing file_ lets remove and the destructor call this
    // again without closing twice.
    bool close() {
        if (!file_) return true;
        bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    void remove() {
        close();
        fs::remove(path_);
    }

private:
    std::string path_;
    std::string native_;
    std::FILE* file_ = nullptr;
};

// Moves the extracted folder into the pack folder of its version; a pack already there is
// replaced only once the new one is in place, and any failure leaves the pack folder as it was.
void install(const std::string& staged, const std::string& packs, const std::string& folder, const std::string& aside) {
    fs::create_directory(packs);
    std::string target = packs + "/" + folder;
    bool replacing = fs::exists(target);
    if (replacing) {
        if (fs::exists(aside) && !remove_tree(aside)) throw Failure("Could not remove " + aside);
        fs::rename(target, aside);
    }
    try {
        fs::rename(staged, target);
    } catch (...) {
        if (replacing) fs::rename(aside, target);
        throw;
    }
    // The new pack is already in place here, so a leftover old copy is only logged; the next
    // replacement clears it before renaming.
    if (replacing && !remove_tree(aside)) logger()("Could not remove", aside);
}

// The staging folder is fresh and unused until it is moved in whole: its files are written in
// place and flushed together once complete, not one by one.
class StagingSink : public extlibs::zip::FileSystemSink {
public:
    void write(const std::string& path, std::string_view data) override { fs::write_new(path, data); }
};

void extract(const std::string& file, const std::string& staging, const std::string& packs, const std::string& folder,
             const std::string& aside) {
    // Leftovers of an interrupted run would mix with the new files and break the check for a
    // single top folder.
    if (fs::exists(staging) && !remove_tree(staging)) throw Failure("Could not remove " + staging);
    try {
        extlibs::zip::Zip zip(file);
        StagingSink sink;
        zip.unzip(staging, sink);
        zip.close();
        // The server names every entry "<folder>/...": anything else is not this pack.
        std::vector<std::string> top = fs::list(staging);
        if (top.size() != 1 || top[0] != folder || !fs::is_directory(staging + "/" + folder)) {
            throw Failure("The archive does not hold the pack folder '" + folder + "' alone");
        }
        // The files are flushed before the rename, so that the pack folder does not get a name
        // while its contents are still unwritten.
        fs::sync_tree(staging + "/" + folder);
        install(staging + "/" + folder, packs, folder, aside);
    } catch (...) {
        remove_tree(staging);
        throw;
    }
    remove_tree(staging);
}

}  // namespace

std::string escape(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The ranges are spelled out so that the result does not depend on the locale, as isalnum
        // would. Reading bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 127: a
        // space (0x20) becomes %20 and 0xE9 becomes %e9.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string progress_channel(int version, const std::string& folder) {
    return "pack_download_progress_" + version_text(version) + "_" + folder;
}

std::string error_channel(int version, const std::string& folder) {
    return "pack_download_error_" + version_text(version) + "_" + folder;
}

std::string cache_file(const std::string& cache, int version, const std::string& folder) {
    return cache + version_text(version) + "_" + folder + ".zip";
}

std::string refusal(const Value& version, const std::string& folder) {
    // The limit of 1e6 keeps the later cast to int in range: 21 passes, while 21.5, -1 and 2000000
    // are refused.
    if (!version.is_number() || !std::isfinite(version.as_number()) || std::floor(version.as_number()) != version.as_number() ||
        version.as_number() < 0 || version.as_number() > 1e6) {
        return "Invalid game version " + log::to_text(version);
    }
    // The name becomes part of the cache, staging and pack paths, so a separator or a dot name
    // would lead out of those folders.
    if (folder.empty() || folder == "." || folder == ".." || folder.find_first_of("/\\") != std::string::npos ||
        folder.find('\0') != std::string::npos) {
        return "Invalid pack folder name '" + folder + "'";
    }
    return "";
}

void run(const Job& job) {
    if (std::string why = refusal(job.version, job.folder); !why.empty()) throw Failure(why);
    int version = static_cast<int>(job.version.as_number());
    std::string cache = job.cache;
    if (!cache.empty() && cache.back() != '/') cache += '/';
    fs::create_directory(cache.substr(0, cache.size() - 1));
    std::string path = cache_file(cache, version, job.folder);

    CacheFile file(path);
    logger()("Downloading", job.folder);
    platform::Channel& progress = platform::get_channel(progress_channel(version, job.folder));
    // A second download of the same pack reuses the channel, so percentages left from the first
    // are dropped before the new 0.
    progress.clear();
    progress.push(Value(0));

    const std::uint64_t expected = job.expected_size;
    std::uint64_t received = 0;
    int last_percent = -1;
    std::string refused;   // why the answer was refused while it arrived
    bool too_long = false;
    http::Options options;
    options.ca_file = job.ca_file;
    std::string url = job.base_url + "get_pack/" + version_text(version) + "/" + escape(job.folder);
    try {
        http::get_streamed(
            url,
            [&](long status, std::string_view chunk) {
                // The reason is noted before returning false, because the catch below has to tell
                // a refused status or an overlong body from a transport error.
                if (status != 200) {
                    refused = "status " + std::to_string(status);
                    return false;
                }
                received += chunk.size();
                if (expected > 0 && received > expected) {
                    too_long = true;
                    return false;
                }
                file.write(chunk);
                if (expected > 0) {
                    // Multiplying first keeps the fraction: 500 of 2000 bytes gives 50000 / 2000 =
                    // 25. Starting from -1 makes the first chunk report even at 0 percent; after
                    // that only a changed number is pushed.
                    int percent = static_cast<int>(received * 100 / expected);
                    if (percent != last_percent) progress.push(Value(percent));
                    last_percent = percent;
                }
                return true;
            },
            options);
    } catch (const std::exception& e) {
        file.remove();
        if (too_long) throw Failure("Failed download: more than " + std::to_string(expected) + " bytes");
        std::string error = refused.empty() ? e.what() : refused;
        logger()(error);
        throw Failure("Failed http request: " + error);
    }
    if (!file.close()) {
        file.remove();
        throw Failure("Could not write " + path);
    }
    if (received < expected) throw Failure("Failed download: missing " + std::to_string(expected - received) + " bytes");
    if (expected == 0) progress.push(Value(100));

    logger()("Extracting", path);
    // For version 21 and folder abc in the default cache this gives download_cache/21_abc.staging
    // and download_cache/21_abc.old, with packs21/abc as the target.
    std::string stem = cache + version_text(version) + "_" + job.folder;
    extract(path, stem + ".staging", "packs" + version_text(version), job.folder, stem + ".old");
    fs::remove(path);
}

std::vector<Value> thread_arguments(const Job& job) {
    return {job.version, Value(job.folder), Value(job.cache), Value(job.base_url),
            Value(static_cast<double>(job.expected_size)), Value(job.ca_file)};
}

namespace {

std::string text_at(const std::vector<Value>& a, std::size_t i) {
    return i < a.size() && a[i].is_string() ? a[i].as_string() : std::string();
}

void thread_entry(std::vector<Value> args) {
    Job job;
    job.version = args.empty() ? Value() : args[0];
    job.folder = text_at(args, 1);
    job.cache = text_at(args, 2);
    job.base_url = text_at(args, 3);
    if (args.size() > 4 && args[4].is_number() && args[4].as_number() > 0 && std::isfinite(args[4].as_number())) {
        job.expected_size = static_cast<std::uint64_t>(args[4].as_number());
    }
    job.ca_file = text_at(args, 5);
    // An unusable version falls back to 0, as it does in the worker's whole, so the refusal text
    // lands on the channel the worker reads.
    int version = job.version.is_number() && std::isfinite(job.version.as_number()) ? static_cast<int>(job.version.as_number()) : 0;
    try {
        run(job);
    } catch (...) {
        std::string text = async::current_error_text();
        platform::get_channel(error_channel(version, job.folder)).push(Value(text));
    }
}

}  // namespace

std::shared_ptr<platform::Thread> make_thread() { return platform::Thread::create("ui/overlay/packs/download", thread_entry); }

// Goes depth first, since a folder has to be emptied before it can go. The children's results are
// dropped, as the final remove decides the answer; a missing path counts as removed.
bool remove_tree(const std::string& path) {
    auto i = fs::info(path);
    if (!i) return !fs::exists(path);
    if (i->type == fs::FileType::directory) {
        for (const std::string& name : fs::list(path)) remove_tree(path + "/" + name);
    }
    return fs::remove(path);
}

}  // namespace qv::ui::overlay::packs::download
