// One pack archive download, in a thread of its own: the archive is streamed over HTTPS into the
// download cache, its length checked against the listed size, extracted into a staging folder
// beside it and only then moved into the pack folder of its game version, so that a failed
// download never leaves a half-written pack behind.
//
// Progress and errors travel on two channels named after the game version and the folder:
// "pack_download_progress_<version>_<folder>" (0 at the start, then each new percentage) and
// "pack_download_error_<version>_<folder>" (one error text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.hpp"
#include "platform/value.hpp"

namespace qv::ui::overlay::packs::download {

using platform::Value;

inline constexpr const char* log_name = "ui.overlay.packs.download";
inline constexpr const char* cache_folder = "download_cache/";

// Every byte but ASCII letters, digits and "_" as "%" and two lower-case hex digits.
std::string escape(std::string_view text);

std::string progress_channel(int version, const std::string& folder);
std::string error_channel(int version, const std::string& folder);
// "download_cache/<version>_<folder>.zip"
std::string cache_file(const std::string& cache, int version, const std::string& folder);

// Why a game version or folder name may not be downloaded (empty when it may): the version must
// be a whole number, the folder one plain path segment.
std::string refusal(const Value& version, const std::string& folder);

struct Job {
    Value version;
    std::string folder;
    std::string cache = cache_folder;
    std::string base_url;  // "https://host:port/"
    std::uint64_t expected_size = 0;  // 0: unknown, no length check
    std::string ca_file;   // certificates to trust instead of the system's (tests)
};

// Runs the whole download on the calling thread; throws the error text on failure (the
// channels get the progress; the caller pushes the error).
void run(const Job& job);

// The thread: arguments version, folder, cache folder, base URL, expected size, CA file. Every
// failure is pushed onto the error channel; the run itself never ends with an error.
std::shared_ptr<platform::Thread> make_thread();
std::vector<Value> thread_arguments(const Job& job);

// Removes a folder of the save directory with everything in it; false when something stayed.
bool remove_tree(const std::string& path);

}  // namespace qv::ui::overlay::packs::download
