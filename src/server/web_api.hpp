// The web API of the ranking server, in a thread of its own: over HTTP (and HTTPS when TLS_KEY
// and TLS_CERT name a key and a certificate) it answers the newest scores, leaderboards, replay
// and video files, the pack list, pack previews and pack archives ("zip_cache/").
//
//     /get_newest_scores/<seconds>            /get_leaderboard/<pack>/<level>/<options JSON>
//     /get_video/<replay hash>                /get_replay/<replay hash>
//     /get_pack_preview_data/<version>/<folder>
//     /get_packs/<start>/<stop>               /get_pack/<version>/<folder>
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.hpp"
#include "platform/value.hpp"

namespace qv::server::web_api {

// Fills the server start-up's hooks, so that `--web` starts this thread.
void install();

void thread_entry(std::vector<platform::Value> args);
std::shared_ptr<platform::Thread> make_thread();

// The newest scores, in memory: filled at start, then from the channel "new_scores" (records as
// the verification announces them) whenever an answer is asked for. Records older than the
// window that answers may ask for (3,000,000 s) are dropped.
class NewestScores {
public:
    static constexpr double window = 3'000'000;
    explicit NewestScores(platform::Value start = {});
    // The records saved within the last `seconds` (at most the window) at the moment `now`, in
    // the order they came; the waiting records of the channel join first.
    platform::Value answer(double seconds, double now);
    std::size_t size() const;

private:
    platform::Value list_;
};

// What captures must be before they become paths.
// A stored replay name: hexadecimal digits only, not empty.
bool is_replay_hash(std::string_view s);
// One folder name directly inside a pack folder: no separators, control bytes, "." or "..".
bool is_folder_name(std::string_view s);
// "192", "20" or "21".
std::optional<int> game_version(std::string_view s);
// The capture read as a number (surrounding white space allowed), nothing when it is none.
std::optional<double> number_of(std::string_view s);

// The newest modification time of a folder and everything below it (-1 when it is missing).
std::int64_t newest_modtime(const std::string& folder);
// The files below a folder as paths relative to it, sorted (links are refused by the file system).
std::vector<std::string> files_below(const std::string& folder);

}  // namespace qv::server::web_api
