// The file monitor: the list of files and folders that loaders watch and, while hot reloading
// is on, the rounds that find those that changed and report them to the asset index (`changed`).
// It runs as the worker module "asset_system.file_monitor" without replies; commands: `add`
// (path), `remove` (path), `start` (filter, optional; runs rounds until `stop`), `stop`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset_system/file_monitor/backend.hpp"

namespace qv::asset_system::file_monitor {

inline constexpr const char* module_name = "asset_system.file_monitor";

// Makes the worker module known to the process.
void define();

// Picks the first available backend, logging the choice.
std::unique_ptr<Backend> choose_backend();

// The monitor's lists and its filter (the worker's state).
class Monitor {
public:
    explicit Monitor(std::unique_ptr<Backend> backend);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void add(const std::string& path);
    void remove(const std::string& path);
    // Sets the filter of the paths a round looks at (none: every path).
    void set_filter(std::optional<std::string> filter);
    // True when the filter, read as a search pattern, matches a stretch of the path that
    // begins at its first character.
    bool matches(const std::string& path) const;

    const std::vector<std::string>& file_list() const { return file_list_; }
    // The paths a round looks at.
    const std::vector<std::string>& filtered_list() const { return filter_ ? filtered_list_ : file_list_; }
    // One round of the backend over the filtered list: the changed paths, in order.
    std::vector<std::string> round();

private:
    std::unique_ptr<Backend> backend_;
    std::vector<std::string> file_list_;
    std::vector<std::string> filtered_list_;
    std::optional<std::string> filter_;
    struct Pattern;
    std::unique_ptr<Pattern> pattern_;
};

}  // namespace qv::asset_system::file_monitor
