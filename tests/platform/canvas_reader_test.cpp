// Asynchronous read-back of canvases on a real GL context: frames come out in order, each as a
// synchronous read of that frame gives it, whether the canvas is multisampled or not.
#include "platform/canvas_reader.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "platform/window.hpp"

namespace qv::platform {
namespace {

namespace gfx = graphics;
using Pixels = std::vector<std::uint8_t>;

// Frame i: a background of its own and a bar in the top rows whose width grows with i, so
// that order, orientation and content all show.
void draw_frame(const std::shared_ptr<Canvas>& canvas, int i) {
    gfx::set_canvas(canvas);
    gfx::origin();
    gfx::clear(i * 30 / 255.0, 1 - i * 30 / 255.0, 7 / 255.0, 1);
    gfx::set_color(1, 1, 1, 1);
    shapes::rectangle(0, 0, 4 + 4 * i, 3);
    gfx::set_canvas(nullptr);
}

class CanvasReaderTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(window::ensure_gl_context()); }
    void TearDown() override {
        gfx::set_canvas(nullptr);
        gfx::origin();
    }
};

TEST_P(CanvasReaderTest, FramesComeOutInOrderAsDrawn) {
    constexpr int w = 64, h = 32, frames = 8;
    auto canvas = std::make_shared<Canvas>(w, h, GetParam());
    CanvasReader reader(3);
    std::vector<Pixels> expected, got;
    auto keep = [&](const std::uint8_t* rgba) { got.emplace_back(rgba, rgba + w * h * 4); };
    for (int i = 0; i < frames; ++i) {
        draw_frame(canvas, i);
        reader.start(*canvas, keep);
        EXPECT_EQ(reader.pending(), std::min(i + 1, 3));
        EXPECT_EQ(got.size(), static_cast<std::size_t>(std::max(0, i + 1 - 3))) << "taken only when all are in flight";
    }
    while (reader.take(keep)) {
    }
    EXPECT_EQ(reader.pending(), 0);
    EXPECT_FALSE(reader.take(keep));

    // The same frames read synchronously.
    for (int i = 0; i < frames; ++i) {
        draw_frame(canvas, i);
        canvas->read_pixels(expected.emplace_back());
    }
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(got[i], expected[i]) << "frame " << i;
        EXPECT_EQ(got[i][0], 255) << "the bar is in row 0, the top";
        EXPECT_EQ(got[i][static_cast<std::size_t>((h - 1) * w * 4)], i * 30) << "frame " << i << " at the bottom";
    }
}

TEST_P(CanvasReaderTest, ReleaseDropsPendingReadsAndTheReaderWorksOnAfterwards) {
    auto canvas = std::make_shared<Canvas>(16, 8, GetParam());
    CanvasReader reader(2);
    int taken = 0;
    auto count = [&](const std::uint8_t*) { ++taken; };
    draw_frame(canvas, 1);
    reader.start(*canvas, count);
    reader.start(*canvas, count);
    reader.release();
    EXPECT_EQ(reader.pending(), 0);
    EXPECT_FALSE(reader.take(count));
    EXPECT_EQ(taken, 0);

    // A canvas of another size after the release.
    auto larger = std::make_shared<Canvas>(32, 16, GetParam());
    draw_frame(larger, 2);
    Pixels got;
    reader.start(*larger, [](const std::uint8_t*) {});
    ASSERT_TRUE(reader.take([&](const std::uint8_t* rgba) { got.assign(rgba, rgba + 32 * 16 * 4); }));
    Pixels expected;
    larger->read_pixels(expected);
    EXPECT_EQ(got, expected);

    // A user that throws gets its error through, and the buffer is given back for the next read.
    reader.start(*larger, [](const std::uint8_t*) {});
    EXPECT_THROW(reader.take([](const std::uint8_t*) { throw std::runtime_error("refused"); }), std::runtime_error);
    draw_frame(larger, 3);
    reader.start(*larger, [](const std::uint8_t*) {});
    reader.start(*larger, [](const std::uint8_t*) {});
    got.clear();
    while (reader.take([&](const std::uint8_t* rgba) { got.assign(rgba, rgba + 32 * 16 * 4); })) {
    }
    larger->read_pixels(expected);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Multisampling, CanvasReaderTest, ::testing::Values(0, 4));

}  // namespace
}  // namespace qv::platform
