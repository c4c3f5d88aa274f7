// File monitor backend that compares file information once a second: type, size and
// modification time, and for a folder its list of items.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "asset_system/file_monitor/backend.hpp"
#include "platform/filesystem.hpp"

namespace qv::asset_system::file_monitor::poll_watcher {

inline constexpr const char* module_name = "asset_system.file_monitor.poll_watcher";

bool available();

// What a round knows of a path; `deleted` when it does not exist.
struct CustomInfo {
    bool deleted = true;
    enum class Type { file, folder, other } type = Type::other;
    std::int64_t size = 0;
    std::int64_t modtime = 0;
    std::vector<std::string> items;  // of a folder, as the file system lists them
};
CustomInfo get_info(const std::string& path);
bool differ(const CustomInfo& a, const CustomInfo& b);

class PollWatcher : public Backend {
public:
    explicit PollWatcher(double wait_seconds = 1.0);
    std::vector<std::string> round(const std::vector<std::string>& paths) override;

private:
    double wait_;
    std::map<std::string, CustomInfo> last_;
};

}  // namespace qv::asset_system::file_monitor::poll_watcher
