// Whole game frames drawn into a canvas on the thread's GL context as the game handler draws
// them (cleared to black, the origin at the centre, white as the colour), read back, and probed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "game_module.hpp"
#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"

namespace qv::test {

using Pixel = std::array<int, 4>;

// Draws a frame of `game` at the canvas's size into it and reads its pixels back.
inline void draw_game_frame(const std::shared_ptr<platform::Canvas>& canvas, int width, int height,
                            game_module::GameModule& game, std::vector<std::uint8_t>& pixels) {
    struct Target : game_module::DrawTarget {
        int w, h;
        Target(int w, int h) : w(w), h(h) {}
        std::pair<int, int> dimensions() const override { return {w, h}; }
    };
    namespace gfx = platform::graphics;
    gfx::set_canvas(canvas);
    gfx::clear(0, 0, 0, 1);
    gfx::origin();
    gfx::translate(width / 2.0, height / 2.0);
    gfx::set_color(1, 1, 1, 1);
    Target target(width, height);
    game.draw(target, 1.0 / 60);
    gfx::set_canvas(nullptr);
    gfx::origin();
    canvas->read_pixels(pixels);
}

// The pixel at screen point (x, y) of read-back pixels `width` wide.
inline Pixel pixel_at(const std::vector<std::uint8_t>& pixels, int width, double x, double y) {
    const auto i = (static_cast<std::size_t>(std::floor(y)) * width + static_cast<std::size_t>(std::floor(x))) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

// A game fixture (`Fixture`, with its module in `game`) on a real GL context, drawing its frames
// at 1280x720 into a canvas of its own.
template <class Fixture>
class FrameCanvasTest : public Fixture {
protected:
    static constexpr int width = 1280, height = 720;
    std::shared_ptr<platform::Canvas> canvas;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        ASSERT_TRUE(platform::window::ensure_gl_context());
        Fixture::SetUp();
        canvas = std::make_shared<platform::Canvas>(width, height);
    }
    void TearDown() override {
        platform::graphics::set_canvas(nullptr);
        platform::graphics::origin();
        Fixture::TearDown();
    }
    void draw_frame() { draw_game_frame(canvas, width, height, *this->game, pixels); }
};

}  // namespace qv::test
