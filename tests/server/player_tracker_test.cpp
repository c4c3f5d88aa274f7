/*
 * Drives add, remove and get with the addresses of two ints standing for connections, and compares
 * the map of names to ids that get returns.
 */
#include <gtest/gtest.h>

#include "context.hpp"
#include "platform/channel.hpp"
#include "server/player_tracker.hpp"

namespace qv::server::player_tracker {
namespace {

class PlayerTracker : public ::testing::Test {
protected:
    // Runs after the members below are built, so the channel is cleared with this test's context
    // scope in place.
    void SetUp() override { platform::get_channel(channel_name).clear(); }
    Context context;
    // Must stay below context, which it refers to: members are built in declaration order and
    // destroyed in reverse.
    Context::Scope scope{context};
    int a = 0, b = 0;
};

TEST_F(PlayerTracker, ASecondLoginOnOneConnectionReplacesTheFirst) {
    add(&a, "first", "1");
    add(&a, "second", "1");
    EXPECT_EQ(get(), (std::map<std::string, std::string>{{"second", "1"}}));
    remove(&a);
    EXPECT_TRUE(get().empty());
    remove(&a);  // nothing left to remove
    EXPECT_TRUE(get().empty());
}

TEST_F(PlayerTracker, TwoConnectionsUnderOneNameShareTheEntryUntilTheLastGoes) {
    add(&a, "same", "7");
    add(&b, "same", "7");
    remove(&a);
    EXPECT_EQ(get(), (std::map<std::string, std::string>{{"same", "7"}}));
    remove(&b);
    EXPECT_TRUE(get().empty());
}

TEST_F(PlayerTracker, TheChannelHoldsOneMapThatReadersPeek) {
    add(&a, "x", "1");
    add(&b, "y", "2");
    // Two adds leave one entry in the channel, so the map is replaced and not queued.
    EXPECT_EQ(platform::get_channel(channel_name).count(), 1u);
    EXPECT_EQ(get().size(), 2u);
    // The same call again shows that reading does not use the map up.
    EXPECT_EQ(get().size(), 2u);
}

}  // namespace
}  // namespace qv::server::player_tracker
