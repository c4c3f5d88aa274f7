// The drawing state's clears on llvmpipe: a clear left for later happens before whatever touches
// the target next, unless a covering draw makes it needless.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/canvas_reader.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "platform/window.hpp"

namespace {

namespace gfx = qv::platform::graphics;
namespace shapes = qv::platform::shapes;
using Pixel = std::array<int, 4>;

class Graphics : public testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::shared_ptr<qv::platform::Canvas> canvas;

    void SetUp() override {
        qv::platform::window::use_offscreen_driver();
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        canvas = std::make_shared<qv::platform::Canvas>(16, 16);
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear(1, 0, 1, 1);  // what a frame before left
    }
    void TearDown() override { gfx::set_canvas(nullptr); }

    static Pixel at(qv::platform::Canvas& c, int x, int y) {
        std::vector<std::uint8_t> p;
        c.read_pixels(p);
        const std::size_t i = (static_cast<std::size_t>(y) * c.width() + x) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }
    static void red_square(double side) {
        gfx::set_color(1, 0, 0, 1);
        shapes::rectangle(0, 0, side, side);
    }
};

constexpr Pixel magenta{255, 0, 255, 255}, black{0, 0, 0, 255}, red{255, 0, 0, 255};

TEST_F(Graphics, AClearLeftForLaterHappensBeforeWhatTouchesTheTargetNext) {
    struct Case {
        std::string what;
        std::function<void()> next;
    };
    const std::vector<Case> cases = {
        {"a draw into it", [] { red_square(4); }},
        {"a change of target", [] { gfx::set_canvas(nullptr); }},
        {"an explicit flush", [] { gfx::flush_clear(); }},
        {"a read-back", [this] {
             qv::platform::CanvasReader reader(1);
             reader.start(*canvas, [](const std::uint8_t*) {});
             reader.take([](const std::uint8_t*) {});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::set_canvas(canvas);
        gfx::clear(1, 0, 1, 1);
        gfx::clear_later(0, 0, 0, 1);
        EXPECT_EQ(at(*canvas, 10, 10), magenta);  // not yet
        c.next();
        EXPECT_EQ(at(*canvas, 10, 10), black);
    }
    gfx::set_canvas(canvas);
    gfx::clear_later(0, 0, 0, 1);
    red_square(4);
    EXPECT_EQ(at(*canvas, 2, 2), red);  // drawn over the clear, not under it
}

TEST_F(Graphics, ASkippedClearLeavesTheTargetToTheDrawThatCoversIt) {
    gfx::clear_later(0, 0, 0, 1);
    gfx::skip_clear();
    red_square(16);
    EXPECT_EQ(at(*canvas, 15, 15), red);
    // A later clear is not skipped by the earlier word, and an eager clear supersedes a later one.
    gfx::clear_later(0, 0, 0, 1);
    red_square(4);
    EXPECT_EQ(at(*canvas, 10, 10), black);
    gfx::clear_later(0, 0, 1, 1);
    gfx::clear(1, 0, 1, 1);
    red_square(4);
    EXPECT_EQ(at(*canvas, 10, 10), magenta);
}

}  // namespace
