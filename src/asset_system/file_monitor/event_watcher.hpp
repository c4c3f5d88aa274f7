// File monitor backend on the platform's change notifications: each watched path has a watch;
// an event stops it, and the next round starts a new one on the path (a saved file may be a new
// file in the same place) and reports the path.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "asset_system/file_monitor/backend.hpp"
#include "platform/file_watcher.hpp"

namespace qv::asset_system::file_monitor::event_watcher {

inline constexpr const char* module_name = "asset_system.file_monitor.event_watcher";

bool available();

class EventWatcher : public Backend {
public:
    explicit EventWatcher(double wait_seconds = 0.1);
    std::vector<std::string> round(const std::vector<std::string>& paths) override;

private:
    struct PathState {
        std::optional<int> handle;
        bool stopped = false;
    };
    double wait_;
    platform::file_watcher::Watcher watcher_;
    std::map<std::string, std::shared_ptr<PathState>> paths_;
};

}  // namespace qv::asset_system::file_monitor::event_watcher
