/*
 * Tests the number cache on its own and then the level reads that must not return outdated
 * numbers. A level value can be overridden or the whole record replaced between two reads, and the
 * next read has to show it.
 */
#include "compat/game192/level.hpp"

#include <gtest/gtest.h>

#include <string>

namespace level = qv::compat::game192::level;
using qv::platform::Value;

namespace {

TEST(Game192NumberCache, KeepsEachKeyUntilErasedAndForgetsAllWhenFull) {
    level::NumberCache cache;
    // Keys that share their length and three letters land on one probe chain.
    cache.put("pulse_min", 1);
    cache.put("pulse_max", 2);
    cache.put("pulxe_mix", 3);
    cache.erase("pulse_max");
    ASSERT_TRUE(cache.find("pulse_min"));
    EXPECT_EQ(*cache.find("pulse_min"), 1);
    EXPECT_FALSE(cache.find("pulse_max"));
    ASSERT_TRUE(cache.find("pulxe_mix")) << "found past the erased key";
    EXPECT_EQ(*cache.find("pulxe_mix"), 3);
    cache.put("pulxe_mix", 4);
    cache.put("pulse_max", 5);
    EXPECT_EQ(*cache.find("pulxe_mix"), 4);
    EXPECT_EQ(*cache.find("pulse_max"), 5);

    // 200 keys are more than the cache holds. It drops everything when full and goes on, so the
    // newest key is there and the first is gone.
    for (int i = 0; i < 200; ++i) cache.put("key" + std::to_string(i), i);
    EXPECT_EQ(*cache.find("key199"), 199);
    EXPECT_FALSE(cache.find("key0")) << "started again empty";
    cache.clear();
    EXPECT_FALSE(cache.find("key199"));
}

TEST(Game192Level, ANumberReadAgainFollowsTheValuesSetSinceItsLastRead) {
    Value record = Value::table();
    record.set(Value("sides"), Value(6.0));
    level::Level l;
    l.set(record);
    EXPECT_EQ(l.number("sides"), 6);
    // The read above may have stored 6, so setting the value must discard it.
    l.set_value("sides", Value(2.5));
    EXPECT_EQ(l.number("sides"), 2) << "rounded half to even at the read";
    // Many other names between two reads of "sides" must not disturb its value.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(l.number("unknown" + std::to_string(i)), 0);
    EXPECT_EQ(l.number("sides"), 2);
    EXPECT_NEAR(l.number("radius_min"), 72, 0);
    // Setting the record again also removes the override of 2.5.
    l.set(record);
    EXPECT_EQ(l.number("sides"), 6);
}

}  // namespace
