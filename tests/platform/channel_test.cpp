/*
 * Exercises a channel as a first-in, first-out queue between threads: within one thread for order,
 * read tracking and copying, then with a worker that answers each request, and with three threads
 * changing one shared number. The tests use distinct channel names, so values pushed in one stay
 * out of another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/channel.hpp"

using qv::platform::Channel;
using qv::platform::get_channel;
using qv::platform::Value;

TEST(Channel, PushPopPeekCountInOrder) {
    Channel& c = get_channel("test_order");
    EXPECT_EQ(c.push(Value(1)), 1u);
    EXPECT_EQ(c.push(Value("two")), 2u);
    EXPECT_EQ(c.count(), 2u);
    EXPECT_EQ(c.peek()->as_number(), 1);
    EXPECT_EQ(c.pop()->as_number(), 1);
    EXPECT_EQ(c.pop()->as_string(), "two");
    EXPECT_FALSE(c.pop().has_value());
    EXPECT_FALSE(c.peek().has_value());
}

TEST(Channel, HasReadFollowsPopsAndClear) {
    Channel& c = get_channel("test_has_read");
    // push returns a number that has_read takes later: a counts as read once its value is popped,
    // b once clear drops it.
    auto a = c.push(Value(1));
    auto b = c.push(Value(2));
    EXPECT_FALSE(c.has_read(a));
    c.pop();
    EXPECT_TRUE(c.has_read(a));
    EXPECT_FALSE(c.has_read(b));
    c.clear();
    EXPECT_TRUE(c.has_read(b));
}

TEST(Channel, PushCopiesTables) {
    Channel& c = get_channel("test_copy");
    Value t = Value::table();
    t.set(Value("k"), Value(1));
    c.push(t);
    t.set(Value("k"), Value(2));
    EXPECT_EQ(c.pop()->get(Value("k")).as_number(), 1);
}

TEST(Channel, DemandAndSupplyAcrossThreads) {
    Channel& in = get_channel("test_demand_in");
    Channel& out = get_channel("test_demand_out");
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            auto v = in.demand();
            out.supply(Value(v->as_number() * 2));
        }
    });
    for (int i = 0; i < 100; ++i) {
        in.push(Value(i));
        EXPECT_EQ(out.demand()->as_number(), i * 2);
    }
    worker.join();
    // With nothing queued, the timeout ends the wait without a value.
    EXPECT_FALSE(in.demand(0.01).has_value());
}

TEST(Channel, AtomicOperationIsNotInterleaved) {
    Channel& c = get_channel("test_atomic");
    c.push(Value(0));
    auto add = [&] {
        for (int i = 0; i < 1000; ++i) {
            // The channel holds a single number, so a pop by another thread between this pop and
            // push would find it empty.
            c.perform_atomic([](Channel& ch) {
                double n = ch.pop()->as_number();
                ch.push(Value(n + 1));
            });
        }
    };
    std::thread t1(add), t2(add), t3(add);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(c.pop()->as_number(), 3000);
}
