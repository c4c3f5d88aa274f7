#include "asset_access.hpp"

#include "context.hpp"

namespace qv::asset_access {

namespace {

class Absent : public AssetAccess {
public:
    async::promise request(const std::string&, const std::string&, std::vector<Value>) override {
        return async::resolved({Value()});
    }
    void listen(const std::string&, std::function<void(const Value&)>) override {}
    bool is_mirrored(const std::string&) override { return false; }
};

struct State {
    std::shared_ptr<AssetAccess> access = std::make_shared<Absent>();
};

}  // namespace

AssetAccess& current() { return *local<State>().access; }

void install(std::shared_ptr<AssetAccess> access) {
    local<State>().access = access ? std::move(access) : std::make_shared<Absent>();
}

}  // namespace qv::asset_access
