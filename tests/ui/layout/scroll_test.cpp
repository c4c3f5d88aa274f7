// The scroll container's layout, offsets and events, without a window.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics.hpp"
#include "platform/pointer.hpp"
#include "ui.hpp"
#include "ui/anim/signal.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace sc = qv::ui::layout::scroll;
namespace fx = qv::ui::layout::flex;
namespace sg = qv::ui::anim::signal;
namespace gfx = qv::platform::graphics;
using qv::platform::Value;

// Wheel events act at the pointer, so it is placed at 50, 50, inside the 100 wide containers these
// tests put at the origin. Tests that need it elsewhere move it themselves.
class Scroll : public UiTest {
protected:
    double clock = 100;
    void SetUp() override {
        sc::set_clock([this] { return clock; });
        qv::platform::pointer::set_fake_position(std::make_pair(50.0, 50.0));
    }
    // The fake position is global state and would otherwise reach the tests that run after this
    // one.
    void TearDown() override { qv::platform::pointer::set_fake_position(std::nullopt); }
    // The geometry a draw computes, without drawing (no GL here).
    static void settle(const sc::ScrollPtr& s) {
        // The zero step comes before the long one, as in the other tests; ten seconds is well past
        // the end of a scroll animation.
        sg::update(0);
        sg::update(10);
    }
};

// The default padding adds 16 in each direction, so content(1500) measures 100 x 1500 and h is the
// full length the container sees.
std::shared_ptr<fixed_element> content(double h) { return fixed(84, h - 16); }

TEST_F(Scroll, LongContentKeepsTheAvailableLengthAndReportsUnlimitedRoom) {
    auto s = sc::create(content(1500));
    // The container takes the 1000 available and scrolls the remaining 500. Along the scroll
    // direction its content can grow without limit, as growth only adds to max_scroll; across it
    // the room is finite, 300 - 100 = 200.
    auto [w, h] = s->calculate_layout(300, 1000);
    EXPECT_EQ(h, 1000);
    EXPECT_EQ(w, 100);
    EXPECT_TRUE(s->scrollable);
    EXPECT_EQ(s->max_scroll, 500);
    EXPECT_EQ(s->content_length, 1500);
    EXPECT_TRUE(std::isinf(s->expandable_y));
    EXPECT_EQ(s->expandable_x, 200);
    auto short_one = sc::create(content(300));
    EXPECT_EQ(short_one->calculate_layout(300, 1000).second, 300);
    EXPECT_FALSE(short_one->scrollable);
    // With content that fits, the container is as long as its content and offers no room of its
    // own in that direction.
    EXPECT_EQ(short_one->expandable_y, 0);
}

TEST_F(Scroll, CreationErrors) {
    try {
        sc::create(nullptr);
        // Reached only if create did not throw. The try block is there to check the message, which
        // EXPECT_THROW does not do.
        ADD_FAILURE();
    } catch (const sc::Error& e) {
        EXPECT_STREQ(e.what(), "cannot create a scroll container without a child element");
    }
    sc::options o;
    o.direction = "diagonal";
    EXPECT_THROW(sc::create(content(10), o), sc::Error);
}

TEST_F(Scroll, IntoViewAndSetPos) {
    auto s = sc::create(content(1500));
    s->calculate_layout(300, 1000);
    // The item ends at 1200 + 60 = 1260, below the visible 1000, so the smallest move that shows
    // it is 1260 - 1000 = 260. The target changes at once, the position after the animation.
    s->scroll_into_view(0, 1200, 10, 60);
    EXPECT_EQ(s->scroll_target, 260);
    EXPECT_EQ(s->scrollbar_visibility_timer, clock);
    settle(s);
    EXPECT_EQ(s->scroll_pos->value, 260);
    // The item now lies above the visible part, so its top edge is aligned: offset 100. The last
    // argument skips the animation, which is why no settle() is needed.
    s->scroll_into_view(0, 100, 10, 60, true);
    EXPECT_EQ(s->scroll_pos->value, 100);
    // Offsets are clamped to the range from 0 to max_scroll, here 500.
    s->set_pos(9999, true);
    EXPECT_EQ(s->scroll_pos->value, 500);
    s->set_pos(-5, true);
    EXPECT_EQ(s->scroll_pos->value, 0);
}

TEST_F(Scroll, WheelStepMovesFiftyFurtherInATenth) {
    auto s = sc::create(content(1500));
    s->calculate_layout(300, 1000);
    gfx::origin();
    qv::ui::process_event("wheelmoved", {Value(0), Value(-1)});  // no screen: nothing routed
    s->process_event("wheelmoved", {Value(0), Value(-1)});
    EXPECT_EQ(s->scroll_target, 50);
    sg::update(0);
    // The step of 50 runs evenly over 0.1 seconds, so half the time gives half the way, 25.
    sg::update(0.05);
    EXPECT_DOUBLE_EQ(s->scroll_pos->value, 25);
    sg::update(0.05);
    EXPECT_EQ(s->scroll_pos->value, 50);
    // Outside the container: nothing.
    qv::platform::pointer::set_fake_position(std::make_pair(500.0, 50.0));
    // A scroll sets this flag and later scroll events are then ignored. Clearing it makes sure
    // that the pointer's place, and not the flag, is what stops this step.
    sc::set_scrolled_already(false);
    s->process_event("wheelmoved", {Value(0), Value(-1)});
    EXPECT_EQ(s->scroll_target, 50);
}

TEST_F(Scroll, NestedContainersOnlyTheInnerOneScrolls) {
    auto inner = sc::create(content(1500));
    auto col = fx::create({inner, fixed(84, 2000)}, [] {
        fx::options o;
        o.direction = "column";
        return o;
    }());
    auto outer = sc::create(col);
    outer->calculate_layout(300, 1000);
    // Both must be able to scroll, or the outer one staying at 0 would prove nothing.
    ASSERT_TRUE(inner->scrollable);
    ASSERT_TRUE(outer->scrollable);
    sc::set_scrolled_already(false);
    // The event is given to the outer container alone. It passes it to its children first, and the
    // inner one, which is also under the pointer, uses it up.
    outer->process_event("wheelmoved", {Value(0), Value(-1)});
    EXPECT_EQ(inner->scroll_target, 50);
    EXPECT_EQ(outer->scroll_target, 0);
}

TEST_F(Scroll, BarDragMovesByTheRunRatio) {
    auto s = sc::create(content(1000));
    s->calculate_layout(300, 500);
    // max_scroll 500, bar 500^2 / 1000 = 250, free run 250: where a draw puts the bar at 0.
    s->scrollbar_area = {90, 0, 10, 250};
    gfx::origin();
    // A move over the bar without a press shows it but scrolls nothing.
    s->process_event("mousemoved", {Value(95), Value(10)});
    EXPECT_EQ(s->scroll_target, 0);
    EXPECT_EQ(s->scrollbar_visibility_timer, clock);  // hovering shows the bar
    s->process_event("mousepressed", {Value(95), Value(10), Value(1)});
    EXPECT_TRUE(s->scrollbar_grabbed);
    EXPECT_EQ(qv::ui::get_grabbed(), s);
    sc::set_scrolled_already(false);
    // The pointer moves 10 along a free run of 250 that stands for 500 of content, so the offset
    // changes by 10 * 500 / 250 = 20.
    s->process_event("mousemoved", {Value(95), Value(20)});
    EXPECT_EQ(s->scroll_target, 20);
    s->process_event("mousereleased", {Value(95), Value(20), Value(1)});
    EXPECT_FALSE(s->scrollbar_grabbed);
}

TEST_F(Scroll, TouchThresholdAndFling) {
    int clicks = 0;
    el::options o;
    o.click_handler = [&](el::element&) {
        ++clicks;
        return false;
    };
    // With padding the item is 1500 long, which leaves 500 to scroll: enough room for the fling at
    // the end not to be clamped.
    auto item = fixed(84, 1484, o);
    auto s = sc::create(item);
    s->calculate_layout(300, 1000);
    gfx::origin();
    // Every move counts as a new event, so the flag left by the previous scroll is cleared each
    // time.
    auto touch = [&](double y) {
        sc::set_scrolled_already(false);
        s->process_event("touchmoved", {Value(1), Value(50), Value(y)});
    };
    // Small moves: no scroll, the click still reaches the child.
    touch(500);
    touch(495);
    // The finger is now 10 away from its start at 500, still under the threshold.
    touch(490);
    EXPECT_EQ(s->scroll_target, 0);
    s->process_event("mousereleased", {Value(50), Value(490), Value(1)});
    EXPECT_EQ(clicks, 1);
    // A drag: past the threshold the finger is recorded, then the content follows it.
    touch(500);
    // 20 from the start is past the threshold. This move only records 480 as the point to follow
    // from, so the content does not jump by the distance already covered.
    touch(480);
    EXPECT_EQ(s->scroll_target, 0);
    // 480 - 470 = 10; the next move to 450 adds another 20.
    touch(470);
    EXPECT_EQ(s->scroll_target, 10);
    touch(450);
    EXPECT_EQ(s->scroll_target, 30);
    // After a drag the release does not click the child. It flings instead: the last move of 20
    // times 10 is added to the target, 30 + 200 = 230.
    s->process_event("mousereleased", {Value(50), Value(450), Value(1)});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(s->scroll_target, 30 + 20 * 10);
}

TEST_F(Scroll, GrowingRowFindsTheScrollAndAWidthGrowthGoesToTheRoot) {
    fx::options col;
    col.direction = "column";
    nd::NodeList rows;
    // Each row is 34 + 16 = 50 high, so the thirty rows make 1500 in a space of 1000.
    for (int i = 0; i < 30; ++i) rows.push_back(fixed(84, 34));
    auto row = std::static_pointer_cast<fixed_element>(rows[3]);
    auto list = fx::create(rows, col);
    auto s = sc::create(list);
    auto root = fx::create({s}, col);
    root->calculate_layout(500, 1000);
    ASSERT_TRUE(s->scrollable);
    row->inner_h = 60;
    // A changed element looks upwards for a container that can take the growth. For height that is
    // the scroll container, whose room is unlimited, so only the content length changes: 60 - 34 =
    // 26 more.
    row->update_size();
    EXPECT_EQ(row->last_space_maker.lock(), s);
    EXPECT_EQ(s->content_length, 1500 + 26);
    row->inner_h = 40;
    row->update_size();
    // Shrinking goes the same way, and the result is again measured against the first height: 40 -
    // 34 = 6.
    EXPECT_EQ(s->content_length, 1500 + 6);
    row->inner_w = 200;
    row->update_size();
    // The scroll container gives no unlimited room sideways, so the search goes on to the root,
    // and the container itself is widened to 200 + 16 = 216.
    EXPECT_EQ(row->last_space_maker.lock(), root);
    EXPECT_EQ(s->width, 216);
}

TEST_F(Scroll, ShrunkContentIsClampedAtTheNextDraw) {
    auto c = content(1500);
    auto s = sc::create(c);
    s->calculate_layout(300, 1000);
    s->set_pos(500, true);
    c->inner_h = 1184;  // content 1200: max 200
    c->update_size();
    // The new size updates the limit at once, 1200 - 1000 = 200. The offset of 500 is brought back
    // into range by the draw below.
    EXPECT_EQ(s->max_scroll, 200);
    s->width = 0;  // draw only the clamping step
    s->draw();
    // Target and position are both clamped; with the target left at 500 an animation could lead
    // out of the range again.
    EXPECT_EQ(s->scroll_target, 200);
    EXPECT_EQ(s->scroll_pos->value, 200);
}

}  // namespace
