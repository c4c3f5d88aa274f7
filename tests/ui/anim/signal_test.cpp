// Keyframe queues, waveforms, arithmetic signals and the registry.
#include <gtest/gtest.h>

#include <cmath>

#include "context.hpp"
#include "ui/anim/signal.hpp"

namespace {

namespace sg = qv::ui::anim::signal;

class Signal : public ::testing::Test {
protected:
    // A context per test, declared before the scope that refers to it. The exact registry counts
    // below rely on seeing no signals of other tests.
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
};

TEST_F(Signal, KeyframeStartsAtTheNextUpdateAndEndsExactly) {
    auto q = sg::new_queue(0);
    q->keyframe(0.5, 10);
    std::vector<double> values;
    // The first update only starts the keyframe, so its 0.1 does not count. Each later one adds
    // 0.1 / 0.5 * 10 = 2, and the sixth lands on 10.
    for (int i = 0; i < 6; ++i) {
        q->update(0.1);
        values.push_back((*q)());
    }
    EXPECT_NEAR(values[1], 2, 1e-12);
    EXPECT_NEAR(values[2], 4, 1e-12);
    EXPECT_NEAR(values[3], 6, 1e-12);
    EXPECT_NEAR(values[4], 8, 1e-12);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[5], 10);
    EXPECT_FALSE(q->processing);
    EXPECT_TRUE(q->idle());
}

TEST_F(Signal, OvershootCarriesIntoTheNextKeyframe) {
    auto q = sg::new_queue(0);
    q->keyframe(0.1, 1).keyframe(1, 2);
    q->update(0);
    // The overshoot carries over as progress, not as seconds: 0.15 / 0.1 = 1.5 leaves 0.5, so the
    // second keyframe is halfway from 1 to 2. Carrying 0.05 seconds would give 1.05.
    q->update(0.15);
    EXPECT_DOUBLE_EQ((*q)(), 1.5);
    EXPECT_EQ(q->processing, sg::EventKind::keyframe);
}

TEST_F(Signal, CallsAndSetValuesRunWhenTheKeyframeBeforeThemEnds) {
    auto q = sg::new_queue(0);
    std::vector<double> seen;
    q->keyframe(0.1, 1).call([&] { seen.push_back((*q)()); }).set_value(5).call([&] { seen.push_back((*q)()); }).keyframe(1, 6);
    q->update(0);
    EXPECT_TRUE(seen.empty());
    // One update ends the keyframe and runs everything up to the next timed event, in order: the
    // first call sees 1, the second sees 5.
    q->update(0.1);
    EXPECT_EQ(seen, (std::vector<double>{1, 5}));
    EXPECT_EQ((*q)(), 5);
    EXPECT_EQ(q->processing, sg::EventKind::keyframe);
}

TEST_F(Signal, StopKeepsTheValueAndLaterEventsStartFromIt) {
    auto q = sg::new_queue(0);
    q->keyframe(1, 10);
    q->update(0);
    q->update(0.5);
    q->stop();
    EXPECT_DOUBLE_EQ((*q)(), 5);
    EXPECT_FALSE(q->processing);
    // Starts from the 5 kept by stop, so halfway to 0 is 2.5.
    q->keyframe(1, 0);
    q->update(0);
    q->update(0.5);
    EXPECT_DOUBLE_EQ((*q)(), 2.5);
}

TEST_F(Signal, ImmediateValueSticksOnlyWhenIdle) {
    auto q = sg::new_queue(0);
    q->set_immediate_value(3);
    q->update(0.1);
    EXPECT_EQ((*q)(), 3);
    q->keyframe(1, 13);
    q->update(0);
    // Overwritten by the next update, which computes from the keyframe's own start: 3 + (13 - 3) *
    // 0.5 = 8.
    q->set_immediate_value(100);
    q->update(0.5);
    EXPECT_DOUBLE_EQ((*q)(), 8);
}

TEST_F(Signal, FastForwardAppliesEverythingAtOnce) {
    auto q = sg::new_queue(0);
    bool called = false;
    q->keyframe(1, 5).wait(1).set_value(7).call([&] { called = true; });
    q->update(0);
    // Skips the remaining time of the keyframe and the wait, yet still applies the set value and
    // runs the call.
    q->fast_forward();
    EXPECT_EQ((*q)(), 7);
    EXPECT_TRUE(called);
    EXPECT_FALSE(q->processing);
    EXPECT_EQ(q->t, 1);
}

TEST_F(Signal, ZeroDurationEndsAtTheNextUpdateEvenWithoutTime) {
    auto q = sg::new_queue(0);
    q->keyframe(0, 4).keyframe(1, 8);
    q->update(0);
    EXPECT_EQ((*q)(), 0);
    // Progress would be 0 / 0 here; the keyframe has to end at its target instead of producing
    // NaN.
    q->update(0);
    EXPECT_EQ((*q)(), 4);
    EXPECT_FALSE(std::isnan(q->t));
    q->update(0.5);
    EXPECT_DOUBLE_EQ((*q)(), 6);
}

// A call that appends itself without a delay must not hang update or fast_forward.
TEST_F(Signal, SelfAppendingCallIsCappedPerUpdate) {
    auto q = sg::new_queue(0);
    std::size_t runs = 0;
    // Captures itself by reference to append itself again, so it must stay in scope while the
    // queue can still run it.
    std::function<void()> again = [&] {
        ++runs;
        q->call(again);
    };
    q->call(again);
    q->update(0.1);
    EXPECT_EQ(runs, sg::Queue::immediate_limit);
    // The cap postpones the pending call rather than dropping it, so the next update runs another
    // full batch.
    q->update(0.1);
    EXPECT_EQ(runs, 2 * sg::Queue::immediate_limit);
    q->fast_forward();
    EXPECT_EQ(runs, 3 * sg::Queue::immediate_limit);
    // Drops the pending call; without this the update below would run it again.
    q->stop();
    q->update(0.1);
    EXPECT_EQ(runs, 3 * sg::Queue::immediate_limit);
}

TEST_F(Signal, WaveformPhaseWraps) {
    std::vector<double> phases;
    auto w = sg::new_waveform(1, [&](double t) {
        phases.push_back(t);
        return t * 10;
    });
    for (int i = 0; i < 4; ++i) w->update(0.25);
    // The fourth step reaches a full period, and the phase wraps to 0 instead of becoming 1.
    EXPECT_EQ(phases, (std::vector<double>{0.25, 0.5, 0.75, 0}));
    EXPECT_EQ((*w)(), 0);
    w->suspend();
    w->update(0.25);
    EXPECT_EQ(w->t, 0);
}

TEST_F(Signal, ReleasedWaveformIsSkippedAndLaterSignalsAnimate) {
    int wave_updates = 0;
    auto w = sg::new_waveform(1, [&](double) {
        ++wave_updates;
        return 0.0;
    });
    auto q = sg::new_queue(0);
    q->keyframe(1, 1);
    sg::update(0);
    EXPECT_EQ(wave_updates, 1);
    // The registry does not keep a waveform alive, and its leftover entry must not stop the queue
    // registered after it from animating.
    w.reset();
    sg::update(0.5);
    EXPECT_EQ(wave_updates, 1);
    EXPECT_DOUBLE_EQ((*q)(), 0.5);
}

TEST_F(Signal, RegistryUpdatesInRegistrationOrder) {
    auto a = sg::new_queue(1);
    std::shared_ptr<sg::Queue> b;
    // Registered before b: it reads b as it stood after the previous update.
    auto early = sg::add([&] { return (*b)(); }, 0);
    b = sg::new_queue(0);
    auto sum = a + b;
    auto plus = a + 2.0;
    // 1 + 0 would be 1: a combined signal reads 0 until its first registry update.
    EXPECT_EQ((*sum)(), 0);
    b->keyframe(0.1, 5);
    sg::update(0);
    // b reaches 5 in this update. The sum comes after b and gives 1 + 5 = 6, while early ran
    // before b and still has 0.
    sg::update(0.1);
    EXPECT_EQ((*plus)(), 3);
    EXPECT_EQ((*sum)(), 6);
    EXPECT_EQ((*early)(), 0);
    sg::update(0);
    EXPECT_EQ((*early)(), 5);
    auto diff = 10.0 - a;
    auto prod = a * 4.0;
    auto quot = 8.0 / b;
    auto l = sg::lerp(0, 10, 0.25);
    sg::update(0);
    EXPECT_EQ((*diff)(), 9);
    EXPECT_EQ((*prod)(), 4);
    EXPECT_EQ((*quot)(), 1.6);
    EXPECT_EQ((*l)(), 2.5);
}

TEST_F(Signal, ConstantsAreCachedAndSignalsPassThrough) {
    auto c1 = sg::new_signal(3.0);
    auto c2 = sg::new_signal(3.0);
    // Equal constants share one signal object.
    EXPECT_EQ(c1, c2);
    EXPECT_EQ((*c1)(), 3);
    auto q = sg::new_queue(1);
    // A parameter that already holds a signal yields that same signal, with no wrapper around it.
    EXPECT_EQ(sg::new_signal(sg::Param(q)), q);
    double x = 4;
    auto f = sg::add([&] { return x; }, 1);
    // The function's result plus the offset: 4 + 1 = 5.
    sg::update(0);
    EXPECT_EQ((*f)(), 5);
}

TEST_F(Signal, QueuesStayAliveUntilNoPersistAndIdleOnesAreLetGo) {
    std::weak_ptr<sg::Queue> weak;
    bool called = false;
    {
        auto q = sg::new_queue(0);
        // Pending events keep the queue registered and alive after q goes out of scope.
        q->wait(0.1).call([&] { called = true; });
        weak = q;
    }
    ASSERT_FALSE(weak.expired());
    sg::update(0);
    sg::update(0.2);
    EXPECT_TRUE(called);
    // Idle and held by nobody: nothing can see it any more.
    sg::update(0.1);
    EXPECT_TRUE(weak.expired());

    auto held = sg::new_queue(0);
    sg::update(0.1);
    EXPECT_EQ(sg::registered_count(), 1u);
    std::weak_ptr<sg::Queue> w2 = held;
    // Gives up the registry's hold, so releasing the last outside pointer destroys the queue at
    // once, without an update.
    held->no_persist();
    held.reset();
    EXPECT_TRUE(w2.expired());
}

TEST_F(Signal, IdleQueuesWokenByAnEventAnimateInRegistrationOrder) {
    // Idle queues are left out of the update until an event wakes them. A queue woken by the
    // call of an earlier one starts in the same update, one woken by a later one in the next,
    // and a queue that went idle animates again at its next event.
    auto first = sg::new_queue(0);
    auto middle = sg::new_queue(0);
    auto last = sg::new_queue(0);
    sg::update(0.1);  // all idle
    first->wait(0.1).call([&] { middle->keyframe(0.2, 2); });
    last->wait(0.1).call([&] { first->keyframe(0.2, 2); });
    // Starts both waits; the next update ends them.
    sg::update(0.1);
    sg::update(0.1);  // both calls run; middle starts now, first only at the next update
    EXPECT_EQ((*middle)(), 0);
    EXPECT_EQ((*first)(), 0);
    // middle is at 0.1 / 0.2 * 2 = 1, while first only starts its keyframe now and so lags one
    // update behind.
    sg::update(0.1);
    EXPECT_NEAR((*middle)(), 1, 1e-12);
    EXPECT_NEAR((*first)(), 0, 1e-12);
    sg::update(0.1);
    EXPECT_EQ((*middle)(), 2);
    EXPECT_NEAR((*first)(), 1, 1e-12);
    for (int i = 0; i < 3; ++i) sg::update(0.1);
    EXPECT_TRUE(middle->idle());
    middle->keyframe(0.1, 5);
    // Wakes the idle queue and starts its keyframe; the following 0.1 completes it.
    sg::update(0);
    sg::update(0.1);
    EXPECT_EQ((*middle)(), 5);
    // Going idle does not unregister a queue that is still held.
    EXPECT_EQ(sg::registered_count(), 3u);
}

}  // namespace
