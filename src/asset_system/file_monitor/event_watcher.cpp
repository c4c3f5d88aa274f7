/*
 * Finds changes by holding one platform watch per path and taking a watch that has ended as a sign
 * of change. The callbacks write to a per-path state which the next round reads, starting new
 * watches where needed.
 */
#include "asset_system/file_monitor/event_watcher.hpp"

#include <cstdio>

#include "log.hpp"
#include "platform/filesystem.hpp"
#include "platform/timer.hpp"

namespace qv::asset_system::file_monitor::event_watcher {

namespace {

const log::Logger& logger() {
    static const log::Logger l(module_name);
    return l;
}

// Where the virtual file system finds the path.
std::string native_path(const std::string& path) {
    auto dir = platform::fs::real_directory(path);
    if (!dir) return path;
    // The empty path stands for the directory itself, so no slash is added.
    if (path.empty()) return *dir;
    return *dir + "/" + path;
}

}  // namespace

bool available() { return platform::file_watcher::available(); }

EventWatcher::EventWatcher(double wait_seconds) : wait_(wait_seconds) {}

std::vector<std::string> EventWatcher::round(const std::vector<std::string>& paths) {
    std::vector<std::string> changed;
    for (const auto& path : paths) {
        auto [it, first] = paths_.emplace(path, nullptr);
        if (first) it->second = std::make_shared<PathState>();
        auto st = it->second;
        // A watch that is still active has seen no event, so there is nothing to report or renew.
        if (st->handle && watcher_.active(*st->handle)) continue;
        st->handle.reset();
        std::string native = native_path(path);
        try {
            // A weak reference, so that the callback does not keep the state alive and does
            // nothing once it is gone.
            std::weak_ptr<PathState> weak = st;
            platform::file_watcher::Watcher* watcher = &watcher_;
            st->handle = watcher_.start(native, [weak, watcher, path](const std::optional<std::string>& error) {
                auto s = weak.lock();
                if (!s) return;
                if (error) logger()("Error watching", path, *error);
                if (s->handle) watcher->stop(*s->handle);
                s->handle.reset();
                s->stopped = true;
            });
        } catch (const platform::file_watcher::Error& e) {
            char buf[1024];
            std::snprintf(buf, sizeof buf, "Error while creating file handle for '%s': %s", native.c_str(), e.what());
            logger()(std::string(buf));
        }
        // The first watch on a path is only the starting point. Later a path is reported when its
        // watch has stopped, even if no new one could be started, and again when a retry succeeds.
        if ((!first && st->handle) || st->stopped) {
            changed.push_back(path);
            st->stopped = false;
        }
    }
    // Polling after the wait takes in the events that came meanwhile; they show in the next
    // round's result.
    platform::timer::sleep(wait_);
    watcher_.poll();
    return changed;
}

}  // namespace qv::asset_system::file_monitor::event_watcher
