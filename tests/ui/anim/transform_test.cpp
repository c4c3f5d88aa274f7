// The animated transform and the overlay transitions.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/anim/signal.hpp"
#include "ui/anim/transform.hpp"
#include "ui/anim/transitions.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace tf = qv::ui::anim::transform;
namespace sg = qv::ui::anim::signal;
namespace tr = qv::ui::anim::transitions;

// Drives the animated transform and the scale and slide transitions by advancing the signal clock
// by hand. A new target stays pending until an update: sg::update(0) takes it up without passing
// time, and further updates move it along in seconds. Changes without a duration take 0.1 s and
// run linearly, so 0.05 s is halfway.
class AnimatedTransform : public UiTest {};

TEST_F(AnimatedTransform, GetIsTranslateScaleRotate) {
    tf::animated_transform t;
    t.translate(10, 0, 0);
    t.scale(2, 2, 0);
    t.rotate(3.141592653589793 / 2, 0);
    sg::update(0);
    sg::update(0);
    // The point is rotated first, then scaled, then translated: (1, 0) turns to (0, 1), grows to
    // (0, 2) and lands on (10, 2). Another order would give other numbers.
    auto [x, y] = t.transformPoint(1, 0);
    EXPECT_NEAR(x, 10, 1e-12);
    EXPECT_NEAR(y, 2, 1e-12);
    auto back = t.inverseTransformPoint(x, y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->first, 1, 1e-12);
    EXPECT_NEAR(back->second, 0, 1e-12);
}

TEST_F(AnimatedTransform, ReplacingVersusQueueing) {
    tf::animated_transform replace;
    tf::animated_transform queued(true);
    for (auto* t : {&replace, &queued}) t->translate(100, 0);
    sg::update(0);
    sg::update(0.05);
    for (auto* t : {&replace, &queued}) t->translate(0, 0);
    EXPECT_DOUBLE_EQ(replace.translation.x->value, 50);
    // From 50 towards 0, half the time gives 25. The queued one meanwhile finishes its run to 100
    // and only then turns back.
    sg::update(0);  // the replacing one starts back from 50
    sg::update(0.05);
    EXPECT_DOUBLE_EQ(replace.translation.x->value, 25);
    EXPECT_DOUBLE_EQ(queued.translation.x->value, 100);
    sg::update(0.05);
    EXPECT_LT(queued.translation.x->value, 100);
}

TEST_F(AnimatedTransform, ResetBringsBackIdentityAndIsAnimatingFollowsTheQueues) {
    tf::animated_transform t;
    EXPECT_FALSE(t.is_animating());
    t.scale(-1, 1, 0);
    t.translate(300, 0, 0);
    // The targets are set but no update has taken them up, so nothing counts as animating yet.
    EXPECT_FALSE(t.is_animating());
    sg::update(0);
    EXPECT_TRUE(t.is_animating());
    sg::update(0);
    t.reset();
    sg::update(0);
    sg::update(0.1);
    EXPECT_TRUE(t.is_identity());
    const auto& m = t.get();
    EXPECT_EQ(m.a, 1);
    EXPECT_EQ(m.d, 1);
    EXPECT_EQ(m.e, 0);
    sg::update(0);
    EXPECT_FALSE(t.is_animating());
}

TEST_F(AnimatedTransform, ScaleTransitionStartsAtZeroAndCannotBeInverted) {
    auto layout = fixed(84, 44);
    layout->calculate_layout(500, 500);
    tr::scale.reset(*layout);
    // The box is 84 + 16 by 44 + 16 with padding; half of 100 × 60 keeps the zero scale centred.
    EXPECT_EQ(layout->transform.translation.x->value, 50);
    EXPECT_EQ(layout->transform.translation.y->value, 30);
    EXPECT_FALSE(layout->transform.inverseTransformPoint(0, 0));
    tr::scale.open(*layout);
    sg::update(0);
    sg::update(0.1);
    EXPECT_TRUE(layout->transform.is_identity());
    tr::scale.close(*layout);
    sg::update(0);
    sg::update(0.05);
    tr::scale.open(*layout);  // reverses at once
    sg::update(0);
    EXPECT_DOUBLE_EQ(layout->transform.scaling.x->value, 0.5);
    sg::update(0.05);
    // Reopening takes the full 0.1 s from 0.5 to 1, so halfway is 0.75.
    EXPECT_DOUBLE_EQ(layout->transform.scaling.x->value, 0.75);
}

TEST_F(AnimatedTransform, SlideReopenedWithinItsTimeFinishesSlidingOutFirst) {
    auto layout = fixed(84, 44);
    layout->calculate_layout(400, 300);
    tr::slide.reset(*layout);
    // Minus the offered width of 400, not the element's own 100.
    EXPECT_EQ(layout->transform.translation.x->value, -400);
    tr::slide.open(*layout);
    sg::update(0);
    sg::update(0.1);
    EXPECT_EQ(layout->transform.translation.x->value, 0);
    tr::slide.close(*layout);
    sg::update(0);
    sg::update(0.05);
    tr::slide.open(*layout);
    // Opening is queued behind the close, whose remaining 0.05 s ends at -400 before the slide in
    // begins.
    sg::update(0.05);
    EXPECT_EQ(layout->transform.translation.x->value, -400);
    sg::update(0.05);
    EXPECT_DOUBLE_EQ(layout->transform.translation.x->value, -200);
    sg::update(0.05);
    EXPECT_EQ(layout->transform.translation.x->value, 0);
}

}  // namespace
