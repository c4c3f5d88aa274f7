// The game handler's asset access backed by the asset system: a request resolves with the
// mirrored value, and a listener hears a reload.
#include <gtest/gtest.h>

#include "asset_access.hpp"
#include "asset_system/handler_access.hpp"
#include "asset_test_support.hpp"

using namespace qv::test::assets;
namespace aindex = qv::asset_system::index;
namespace assets = qv::asset_access;
using qv::platform::Value;

// The listener is attached through the handler's access while the reload goes to the index
// directly, so a pass shows that both work on the same mirrored key.
TEST_F(AssetTest, HandlerAccessRequestsListensAndTellsWhatIsMirrored) {
    const std::string loader = unique("handler_access");
    const std::string key = loader + "_key";
    // The loader reads this shared value at each run, so moving it from 1 to 2 is what makes the
    // reload give something new.
    auto version = std::make_shared<Shared<double>>();
    version->set(1);
    aindex::register_loader(loader, 0, [version](const std::vector<Value>&) { return Value(version->get()); });
    qv::asset_system::handler_access::install();

    EXPECT_FALSE(assets::current().is_mirrored(key));
    auto values = qv::async::busy_await(assets::current().request(key, loader, {}));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].as_number(), 1);
    EXPECT_TRUE(assets::current().is_mirrored(key));

    double heard = 0;
    assets::current().listen(key, [&](const Value& v) { heard = v.as_number(); });
    version->set(2);
    // The await covers only the index's answer. The listener's value is waited for separately by
    // pumping; heard starts at 0, which neither load gives, so 2 can come only from the reload.
    qv::async::busy_await(qv::asset_system::index_proxy().call("reload", {Value(key)}));
    ASSERT_TRUE(pump_until([&] { return heard == 2; }));
}
