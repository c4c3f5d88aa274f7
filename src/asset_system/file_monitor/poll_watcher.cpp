/*
 * Finds changes by comparing what the file system says of each path with what it said in the round
 * before. Each round replaces the stored information, so one change is reported once.
 */
#include "asset_system/file_monitor/poll_watcher.hpp"

#include <algorithm>

#include "platform/timer.hpp"

namespace qv::asset_system::file_monitor::poll_watcher {

bool available() { return true; }

CustomInfo get_info(const std::string& path) {
    CustomInfo c;
    auto info = platform::fs::info(path);
    // A path without information keeps the defaults, which mark it as deleted.
    if (!info) return c;
    c.deleted = false;
    switch (info->type) {
        case platform::fs::FileType::file: c.type = CustomInfo::Type::file; break;
        case platform::fs::FileType::directory: c.type = CustomInfo::Type::folder; break;
        default: c.type = CustomInfo::Type::other; break;
    }
    c.size = info->size;
    c.modtime = info->modtime;
    if (c.type == CustomInfo::Type::folder) c.items = platform::fs::list(path);
    return c;
}

// Two missing paths are equal. Folders are compared by their items alone, so a new modification
// time on a folder does not count.
bool differ(const CustomInfo& a, const CustomInfo& b) {
    if (a.deleted != b.deleted) return true;
    if (a.deleted) return false;
    if (a.type != b.type) return true;
    if (a.type == CustomInfo::Type::folder) {
        // The longer length is used so that an added or removed item shows: with {a, b} and {a},
        // index 1 is past the second list.
        std::size_t n = std::max(a.items.size(), b.items.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= a.items.size() || i >= b.items.size() || a.items[i] != b.items[i]) return true;
        }
        return false;
    }
    return a.modtime != b.modtime || a.size != b.size;
}

PollWatcher::PollWatcher(double wait_seconds) : wait_(wait_seconds) {}

std::vector<std::string> PollWatcher::round(const std::vector<std::string>& paths) {
    std::vector<std::string> changed;
    for (const auto& path : paths) {
        CustomInfo now = get_info(path);
        auto it = last_.find(path);
        if (it != last_.end()) {
            if (differ(it->second, now)) changed.push_back(path);
            it->second = std::move(now);
        } else {
            // A path seen for the first time is stored but not reported. If it is missing then,
            // its later appearance is a change.
            last_.emplace(path, std::move(now));
        }
    }
    platform::timer::sleep(wait_);
    return changed;
}

}  // namespace qv::asset_system::file_monitor::poll_watcher
