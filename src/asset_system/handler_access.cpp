/*
 * Serves asset requests, listeners and mirror checks through the calling thread's own mirror.
 */
#include "asset_system/handler_access.hpp"

#include "asset_system.hpp"
#include "asset_system/mirror_client.hpp"

namespace qv::asset_system::handler_access {

namespace {

class Access : public asset_access::AssetAccess {
public:
    async::promise request(const std::string& key, const std::string& loader, std::vector<Value> args) override {
        // Copied before the first wait, since `key` is a reference that may be gone when the
        // coroutine goes on.
        Value mirror_key(key);
        async::promise requested = asset_system::request(mirror_key, loader, std::move(args));
        // The value is in this thread's mirror only once the promise has resolved, so the read
        // must follow the wait.
        co_await requested;
        co_return asset_system::mirror().get(mirror_key);
    }

    void listen(const std::string& key, std::function<void(const Value& value)> listener) override {
        mirror_client::listen(Value(key), mirror_client::make_callback(std::move(listener)));
    }

    bool is_mirrored(const std::string& key) override { return !asset_system::mirror().get(Value(key)).is_nil(); }
};

}  // namespace

void install() {
    asset_system::load();
    asset_access::install(std::make_shared<Access>());
}

}  // namespace qv::asset_system::handler_access
