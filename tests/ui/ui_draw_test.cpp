// The UI drawn on GL (llvmpipe through the offscreen driver), checked by pixel probes of a
// canvas: elements at their recorded positions, the disabled dimming, the fitted scale.
#include <gtest/gtest.h>

#include "config.hpp"
#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "ui.hpp"
#include "ui/anim/signal.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace gfx = qv::platform::graphics;
namespace window = qv::platform::window;
namespace ui = qv::ui;
using qv::platform::Canvas;
using qv::platform::Value;

class UiDraw : public UiTest {
protected:
    // The environment's window_size reads this field on each call, so assigning another canvas
    // also changes the reported window size.
    std::shared_ptr<Canvas> canvas;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        // The driver has to be chosen before the context is created.
        window::use_offscreen_driver();
        // A skip in SetUp also skips the test body, so the tests need no check of their own.
        if (!window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        canvas = std::make_shared<Canvas>(200, 100);
        ui::Environment env;
        env.is_running = [] { return false; };
        env.window_size = [this] { return std::make_pair(double(canvas->width()), double(canvas->height())); };
        ui::set_environment(env);
        ui::load();
    }

    // Draws one frame into the canvas, then unbinds it and copies its pixels for at(). Probes see
    // the last frame() only, so call it again after each change.
    void frame() {
        gfx::set_canvas(canvas);
        gfx::clear(0, 0, 0, 1);
        ui::draw();
        gfx::set_canvas(nullptr);
        canvas->read_pixels(pixels);
    }
    // Four bytes per pixel, row by row; the alpha is dropped. On the canvas 200 wide, (10, 50)
    // starts at byte (50 * 200 + 10) * 4 = 40040. Coordinates are not range-checked.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * canvas->width() + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

el::options coloured(nd::Color c) {
    el::options o;
    o.style = nd::Style{{"color", c}};
    return o;
}

TEST_F(UiDraw, ElementsAppearWhereTheyRecordedTheirPosition) {
    auto red = fixed(20, 20, coloured({1, 0, 0, 1}));
    auto green = fixed(20, 20, coloured({0, 1, 0, 1}));
    auto root = make_line("row", {red, green});
    ui::register_screen("s", [root] { return root; });
    ui::open_screen("s");
    // Overrides the place given by the layout, so this must come after open_screen. The element's
    // own translation of 40 is added to it, giving (100, 40).
    green->_transform = nd::Transform{1, 0, 0, 1, 100, 0};
    green->transform.translation.y->set_immediate_value(40);
    frame();
    EXPECT_EQ(red->x, 0);
    EXPECT_EQ(red->y, 0);
    EXPECT_EQ(green->x, 100);
    EXPECT_EQ(green->y, 40);
    // The padding is left empty; the inner area is filled.
    EXPECT_EQ(at(4, 4), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(10, 10), (std::array<int, 3>{255, 0, 0}));
    // The fill covers pixels 8 to 27: 8 of padding, then 20 of inner size.
    EXPECT_EQ(at(27, 27), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(29, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(110, 50), (std::array<int, 3>{0, 255, 0}));
    // Only 5 below the element's top edge at 40, so still in its padding.
    EXPECT_EQ(at(110, 45), (std::array<int, 3>{0, 0, 0}));

    // An animated move shows at the next frame.
    green->transform.translate(140, 0, 0.1);
    qv::ui::anim::signal::update(0);
    // Half of the 0.1 duration: x is halfway from 0 to 140 and y halfway from 40 to 0, hence 70
    // and 20 below.
    qv::ui::anim::signal::update(0.05);
    frame();
    EXPECT_EQ(green->x, 100 + 70);
    EXPECT_EQ(green->y, 20);
    EXPECT_EQ(at(185, 35), (std::array<int, 3>{0, 255, 0}));
    // The place where the element stood before the move is empty again.
    EXPECT_EQ(at(110, 50), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(UiDraw, DisabledWhiteElementReadsHalfBrightness) {
    auto white = fixed(20, 20, coloured({1, 1, 1, 1}));
    auto lit = fixed(20, 20, coloured({1, 1, 1, 1}));
    auto root = make_line("row", {white, lit});
    ui::register_screen("s", [root] { return root; });
    ui::open_screen("s");
    white->set_style({{"disabled", true}});
    frame();
    auto dim = at(15, 15);
    // Half of 255 is 127.5, so either neighbouring value is accepted.
    for (int c : dim) EXPECT_NEAR(c, 128, 1);
    // The second element starts at 36 and fills from 44, so this probe is inside it. Its full
    // white shows that the dimming does not carry over to the next sibling.
    EXPECT_EQ(at(50, 15), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(UiDraw, ResizeLaysOutAtTheFittedScale) {
    auto wide = fixed(184, 20, coloured({0, 0, 1, 1}));  // 200 wide at scale 1
    auto root = make_line("row", {wide});
    ui::register_screen("s", [root] { return root; });
    ui::open_screen("s");
    EXPECT_EQ(root->scale(), 1);
    // The canvas is replaced before the event, so the window size the UI can ask for agrees with
    // the event's arguments.
    canvas = std::make_shared<Canvas>(150, 100);
    ui::process_event("resize", {Value(150), Value(100)});
    // The element's hook keeps its inner size; only the padding scales: 184 + 16 s <= 150
    // never holds, so the fitting goes down to its last scale.
    EXPECT_EQ(root->scale(), 0.10000000000000014);
    frame();
    // At this scale the padding of 8 shrinks to about 0.8, so the fill already covers pixel 2,
    // which was padding at scale 1.
    EXPECT_EQ(at(2, 2), (std::array<int, 3>{0, 0, 255}));
    // The inner height stays 20, so the fill ends near 20.8 and this row is below it.
    EXPECT_EQ(at(1, 30), (std::array<int, 3>{0, 0, 0}));
}

}  // namespace
