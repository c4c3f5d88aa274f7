// A legacy game fixture (`Fixture`, the 1.92 or the 2.0 one) whose frames are drawn on a real
// GL context and probed at points computed from the game's geometry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "support/frame_canvas.hpp"

namespace qv::test {

template <class Fixture>
class LegacyGlFrameTest : public Fixture {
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
    // The pixel at the game point (x, y) with the frame's scale and skew, no rotation.
    Pixel at_game(double x, double y, double skew = 1) const {
        const auto f = this->game->make_frame(width, height);
        return pixel_at(pixels, width, width / 2.0 + f.scale * x, height / 2.0 + f.scale * skew * y);
    }
    static void expect_near(const Pixel& a, const Pixel& b) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 2) << k;
    }
};

}  // namespace qv::test
