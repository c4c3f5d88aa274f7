/*
 * Tests the thread wrapper: arguments, a context for each run, errors kept and posted as events,
 * and stopping a thread that waits on a channel. Thread bodies report through atomics captured by
 * reference, so a test waits for the run to end before its locals go.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "context.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/thread.hpp"

using qv::platform::Thread;
using qv::platform::Value;
namespace events = qv::platform::events;

namespace {
// The initial 0 marks a context nobody has touched.
struct Counter {
    int n = 0;
};
}  // namespace

TEST(Thread, RunsWithArgumentsAndItsOwnContext) {
    qv::local<Counter>().n = 5;
    std::atomic<int> seen_counter{-1};
    std::atomic<double> sum{0};
    auto t = Thread::create("adder", [&](std::vector<Value> args) {
        seen_counter = qv::local<Counter>().n;
        // Left behind on purpose: if contexts were shared, the starter would read 99 instead of 5,
        // and so would a second run instead of 0.
        qv::local<Counter>().n = 99;
        sum = args.at(0).as_number() + args.at(1).as_number();
        EXPECT_FALSE(qv::platform::is_main_thread());
        EXPECT_TRUE(qv::platform::current_thread());
    });
    EXPECT_FALSE(t->is_running());
    t->start({Value(2), Value(3)});
    ASSERT_TRUE(t->wait());
    EXPECT_FALSE(t->is_running());
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(seen_counter, 0);  // a fresh context, not the starter's
    EXPECT_EQ(qv::local<Counter>().n, 5);
    EXPECT_FALSE(t->get_error());
    EXPECT_TRUE(qv::platform::is_main_thread());
    EXPECT_FALSE(qv::platform::current_thread());

    // A run that ended can start again, with a new context.
    t->start({Value(1), Value(1)});
    ASSERT_TRUE(t->wait());
    EXPECT_EQ(seen_counter, 0);
    EXPECT_EQ(t->runs(), 2u);
}

TEST(Thread, FailedRunKeepsItsErrorAndPostsAThreadError) {
    // Drops events of earlier tests, so that the first one polled belongs to this thread.
    events::clear();
    auto t = Thread::create("failing", [](std::vector<Value>) { throw std::runtime_error("it went wrong"); });
    t->start({});
    ASSERT_TRUE(t->wait());
    ASSERT_TRUE(t->get_error());
    EXPECT_EQ(*t->get_error(), "it went wrong");
    auto e = events::poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "threaderror");
    ASSERT_EQ(e->args.size(), 2u);
    EXPECT_EQ(e->args[0].as_string(), "it went wrong");
    EXPECT_EQ(e->args[1].as_string(), "failing");
    EXPECT_FALSE(events::poll());
}

TEST(Thread, StartingARunningThreadIsRefusedAndStopWakesIt) {
    auto& ch = qv::platform::get_channel("thread_test_stop");
    ch.clear();
    std::atomic<bool> started{false};
    auto t = Thread::create("stoppable", [&](std::vector<Value>) {
        // The loop may be blocked in demand(), where it cannot see the request. The waker pushes
        // an empty value, demand() returns and the condition is tested again. It is set before
        // started, so a stop that follows the wait below finds it in place.
        qv::platform::set_stop_waker([&] { ch.push(Value()); });
        started = true;
        started.notify_all();
        while (!qv::platform::stop_requested()) ch.demand();
    });
    t->start({});
    started.wait(false);
    EXPECT_TRUE(t->is_running());
    EXPECT_THROW(t->start({}), std::runtime_error);
    // A timeout of zero asks without waiting: the thread still runs, so the answer is false.
    EXPECT_FALSE(t->wait(0.0));
    t->request_stop();
    ASSERT_TRUE(t->wait());
    EXPECT_FALSE(t->get_error());
}
