// Scroll and collapse containers drawn on GL (llvmpipe), checked by pixel probes of a canvas.
#include <gtest/gtest.h>

#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/pointer.hpp"
#include "platform/window.hpp"
#include "ui/anim/signal.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace gfx = qv::platform::graphics;
namespace sc = qv::ui::layout::scroll;
namespace co = qv::ui::layout::collapse;
namespace fx = qv::ui::layout::flex;
namespace sg = qv::ui::anim::signal;
using qv::platform::Canvas;
using qv::platform::Value;

// Each test lays out a tree, draws one frame into a 200 x 200 canvas and probes the bytes read
// back. The scroll module takes its time from clock, so the fading of the bar depends on what a
// test adds to it and not on how long the test runs.
class LayoutDraw : public UiTest {
protected:
    std::shared_ptr<Canvas> target;
    std::vector<std::uint8_t> pixels;
    double clock = 10;

    // The offscreen driver has to be chosen before the context is made. A skip returns from here
    // with target still null, and gtest then leaves out the test body, so frame() can rely on a
    // canvas.
    void SetUp() override {
        qv::platform::window::use_offscreen_driver();
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        target = std::make_shared<Canvas>(200, 200);
        sc::set_clock([this] { return clock; });
    }
    // The clear to opaque black makes an untouched pixel read {0, 0, 0, 255}, which the tests use
    // to mean "nothing drawn here". The canvas is unbound before its pixels are read.
    void frame(const nd::NodePtr& n) {
        gfx::set_canvas(target);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        n->draw();
        gfx::set_canvas(nullptr);
        gfx::origin();
        target->read_pixels(pixels);
    }
    // Four bytes per pixel, row after row: (50, 25) on the 200 wide canvas starts at (25 * 200 +
    // 50) * 4 = 20200. Needs a frame() before it and a point within the canvas.
    std::array<int, 4> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * target->width() + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

// Zero padding keeps a fixed element at exactly the size it is given, so pixel rows can be worked
// out from the row heights.
el::options coloured(nd::Color c) {
    el::options o;
    o.style = nd::Style{{"color", c}, {"padding", 0.0}};
    return o;
}

// Ten rows of 100 x 20, alternating red and green.
fx::FlexPtr rows() {
    nd::NodeList list;
    for (int i = 0; i < 10; ++i) list.push_back(fixed(100, 20, coloured(i % 2 ? nd::Color{0, 1, 0, 1} : nd::Color{1, 0, 0, 1})));
    fx::options o;
    o.direction = "column";
    return fx::create(list, o);
}

TEST_F(LayoutDraw, ScrolledListIsCutAtTheContainersEdges) {
    auto s = sc::create(rows());
    s->calculate_layout(200, 60);
    // The container covers canvas rows 30 to 89. Its shift of 30 and the scroll offset of 30
    // cancel out, so canvas y equals content y in the probes below. Without the cut, y 25 would
    // show the green row 1 and y 95 the red row 4.
    s->_transform = nd::Transform{1, 0, 0, 1, 0, 30};
    s->set_pos(30, true);
    frame(s);
    EXPECT_EQ(at(50, 25), (std::array<int, 4>{0, 0, 0, 255}));   // above
    EXPECT_EQ(at(50, 95), (std::array<int, 4>{0, 0, 0, 255}));   // below
    EXPECT_EQ(at(50, 35), (std::array<int, 4>{0, 255, 0, 255}));  // content 35: row 1
    EXPECT_EQ(at(50, 55), (std::array<int, 4>{255, 0, 0, 255}));  // content 55: row 2
    // Recorded before its own transforms: the origin of the frame it is placed in.
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(s->y, 0);
}

TEST_F(LayoutDraw, HalfTransparentChildThroughTheCanvasMatchesDrawingItDirectly) {
    auto direct = fixed(100, 100, coloured({1, 0.5, 0.25, 0.5}));
    direct->calculate_layout(200, 200);
    frame(direct);
    const auto expected = at(50, 50);
    // Twice as tall as the space, to make the container scroll. Applying the alpha of 0.5 a second
    // time on the way through a canvas would give a visibly darker colour than the direct drawing.
    auto tall = fixed(100, 400, coloured({1, 0.5, 0.25, 0.5}));
    auto s = sc::create(tall);
    s->calculate_layout(200, 200);
    ASSERT_TRUE(s->scrollable);
    frame(s);
    const auto through = at(50, 50);
    // A difference of 1 allows for rounding in the extra pass. Alpha is not compared.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(through[i], expected[i], 1) << i;
}

TEST_F(LayoutDraw, BarShowsAfterAWheelStepAndFades) {
    auto s = sc::create(rows());
    s->calculate_layout(200, 60);
    frame(s);
    // The bar is along the right edge of the 100 wide container: hidden at the start.
    EXPECT_EQ(at(95, 5), (std::array<int, 4>{255, 0, 0, 255}));
    // A wheel event carries no position, so the container looks at the pointer, which has to be
    // over it.
    qv::platform::pointer::set_fake_position(std::make_pair(50.0, 30.0));
    sc::set_scrolled_already(false);
    gfx::origin();
    s->process_event("wheelmoved", {Value(0), Value(-1)});
    qv::platform::pointer::set_fake_position(std::nullopt);
    // A zero step first, then one second, far longer than the tenth of a second a wheel step
    // takes.
    sg::update(0);
    sg::update(1);
    frame(s);
    // Offset 50 of 140: the bar (60 * 60 / 200 = 18 long) starts at 50 / 140 * 42 = 15.
    EXPECT_EQ(at(95, 20), (std::array<int, 4>{255, 255, 255, 255}));
    // The fade follows clock, not the signal updates, so the offset stays at 50 and only the bar's
    // opacity changes.
    clock += 1;
    frame(s);
    // Half white over the green row at content 70.
    const auto half = at(95, 20);
    EXPECT_NEAR(half[0], 128, 1);
    // White and green both have full green, so this channel stays at 255 at any opacity.
    EXPECT_EQ(half[1], 255);
    EXPECT_NEAR(half[2], 128, 1);
}

TEST_F(LayoutDraw, HalfOpenCollapseShowsExactlyItsFirstSixtyPixels) {
    nd::NodeList list;
    for (int i = 0; i < 6; ++i) list.push_back(fixed(100, 20, coloured(i % 2 ? nd::Color{0, 1, 0, 1} : nd::Color{1, 0, 0, 1})));
    fx::options o;
    o.direction = "column";
    auto c = co::create(fx::create(list, o));
    c->calculate_layout(200, 200);
    c->toggle(true);
    sg::update(0);
    // The content is 6 * 20 = 120 high, and a tenth of a second brings the opening to half of it.
    // Pixel 59 is the last of the red row 2; pixel 60 would be green if row 3 were not cut off.
    sg::update(0.1);
    frame(c);
    EXPECT_DOUBLE_EQ(c->height, 60);
    EXPECT_EQ(at(50, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(50, 25), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(50, 59), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(50, 60), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(at(50, 100), (std::array<int, 4>{0, 0, 0, 255}));
}

}  // namespace
