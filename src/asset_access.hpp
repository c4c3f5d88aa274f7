// What the game handler and the games need of the asset system: requesting keyed assets (with
// the loader and its arguments), permanent listeners on mirrored keys, and whether a key is
// mirrored already. The asset system installs its implementation per thread; until then (and in
// threads without it) every request resolves at once with nothing and no listener ever runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"

namespace qv::asset_access {

using platform::Value;

class AssetAccess {
public:
    virtual ~AssetAccess() = default;
    // Requests the asset under `key` from `loader` with `args`; the promise resolves with the
    // mirrored value once it is there.
    virtual async::promise request(const std::string& key, const std::string& loader, std::vector<Value> args) = 0;
    // Calls `listener` with the new value every time the mirrored value of `key` changes.
    virtual void listen(const std::string& key, std::function<void(const Value& value)> listener) = 0;
    virtual bool is_mirrored(const std::string& key) = 0;
};

// The calling thread's access (a stand-in that has nothing until one is installed).
AssetAccess& current();
void install(std::shared_ptr<AssetAccess> access);

}  // namespace qv::asset_access
