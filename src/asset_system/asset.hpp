// The record of one asset of the asset index, shared by the index and the mirror server (both
// live in the index thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system {

using platform::Value;
using ThreadId = int;

// Makes an asset's value from its arguments; runs in the index thread.
using LoaderFunction = std::function<Value(const std::vector<Value>& arguments)>;

struct Asset {
    LoaderFunction loader_function;
    std::vector<Value> arguments;
    std::set<std::string> depended_on_by;
    std::vector<std::string> dependencies;
    std::set<std::string> resources;
    std::string id;
    std::optional<std::string> key;
    Value value;  // nil: not loaded
    // Kept by the mirror server: the value as the threads hold it, and the threads that were
    // sent the asset, each with whether it holds `last_mirrored_value`.
    Value last_mirrored_value;
    std::optional<std::map<ThreadId, bool>> last_mirror_targets;
    std::set<ThreadId> mirror_targets;
};

using AssetPtr = std::shared_ptr<Asset>;

}  // namespace qv::asset_system
