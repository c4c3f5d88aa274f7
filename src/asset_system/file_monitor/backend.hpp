// What the file monitor asks of a backend: one round over a list of watched virtual paths.
#pragma once

#include <string>
#include <vector>

namespace qv::asset_system::file_monitor {

class Backend {
public:
    virtual ~Backend() = default;
    // Looks at each path once and returns those found changed, in list order; then waits (the
    // backend's own interval) before it returns.
    virtual std::vector<std::string> round(const std::vector<std::string>& paths) = 0;
};

}  // namespace qv::asset_system::file_monitor
