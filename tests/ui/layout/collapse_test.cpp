// The collapse container's animated length, its events and its canvas size.
#include <gtest/gtest.h>

#include "ui/anim/signal.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace co = qv::ui::layout::collapse;
namespace sg = qv::ui::anim::signal;
using qv::platform::Value;

class Collapse : public UiTest {};

// What a draw does first: follow the animated length.
void follow(const co::CollapsePtr& c) {
    // Nothing is drawn in these tests, so this step has to be called after each signal update.
    // Without it the height would stay at its old value.
    if (c->pos->value != c->last_pos) {
        c->last_pos = c->pos->value;
        c->changed = true;
        c->update_size();
    }
}

TEST_F(Collapse, OpensOverItsDurationAndPassesEventsOnlyWhenOpen) {
    int clicks = 0;
    el::options o;
    o.click_handler = [&](el::element&) {
        ++clicks;
        return true;
    };
    // The padding adds 16 to both inner sizes.
    auto child = fixed(84, 104, o);  // 100 x 120
    auto c = co::create(child);
    c->calculate_layout(500, 500);
    EXPECT_EQ(c->height, 0);
    EXPECT_EQ(c->width, 100);
    EXPECT_FALSE(c->process_event("mousereleased", {Value(5), Value(5), Value(1)}));
    c->toggle();
    sg::update(0);
    // Half of the way to 120 after 0.1 s, so opening takes 0.2 s. Events are still held back at
    // this point.
    sg::update(0.1);
    follow(c);
    EXPECT_DOUBLE_EQ(c->height, 60);
    EXPECT_FALSE(c->process_event("mousereleased", {Value(5), Value(5), Value(1)}));
    EXPECT_EQ(clicks, 0);
    sg::update(0.1);
    follow(c);
    EXPECT_EQ(c->height, 120);
    EXPECT_TRUE(c->process_event("mousereleased", {Value(5), Value(5), Value(1)}));
    EXPECT_EQ(clicks, 1);

    // Toggling to the state it is in does nothing.
    c->toggle(true);
    EXPECT_TRUE(c->pos->idle());
    // An open collapse follows its content at once.
    child->inner_h = 134;
    // 134 + 16 = 150. The new size reaches the container through the child's update, with no
    // signal update and no follow().
    child->update_size();
    EXPECT_EQ(c->height, 150);
    EXPECT_EQ(c->pos->value, 150);
}

TEST_F(Collapse, CanvasOfTheRoundedSizeMadeOnce) {
    class sized : public fixed_element {
    public:
        sized() : fixed_element(0, 0) {}
        std::optional<std::pair<double, double>> calculate_element_layout(double, double) override {
            // The padding of 16 is taken off here, so the outer size becomes 99.6 by 40.4 and
            // rounds to 100 by 40.
            return std::make_pair(99.6 - 16, 40.4 - 16);
        }
    };
    auto c = co::create(el::create<sized>());
    c->calculate_layout(500, 500);
    ASSERT_TRUE(c->canvas);
    EXPECT_EQ(c->canvas->width(), 100);
    EXPECT_EQ(c->canvas->height(), 40);
    auto first = c->canvas;
    // Forces a new layout pass. The size comes out the same, so the canvas must be the same
    // object.
    c->changed = true;
    c->calculate_layout(500, 500);
    EXPECT_EQ(c->canvas, first);
}

TEST_F(Collapse, CreationErrorsAndClosedNavigation) {
    try {
        co::create(nullptr);
        ADD_FAILURE();
    } catch (const co::Error& e) {
        EXPECT_STREQ(e.what(), "cannot create a collapse container without a child element");
    }
    co::options o;
    o.direction = "up";
    EXPECT_THROW(co::create(fixed(1, 1), o), co::Error);
    auto c = co::create(fixed(1, 1));
    EXPECT_TRUE(c->hides_child());
    c->toggle(true);
    // The child counts as reachable as soon as the toggle is made, without waiting for the
    // animation, while events wait for the full length.
    EXPECT_FALSE(c->hides_child());
}

}  // namespace
