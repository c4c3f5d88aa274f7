// A legacy game fixture (`Fixture`, the 1.92 or the 2.0 one) whose frames are drawn on a real
// GL context and probed at points computed from the game's geometry.
#pragma once

#include <gtest/gtest.h>

#include "support/frame_canvas.hpp"

namespace qv::test {

template <class Fixture>
class LegacyGlFrameTest : public FrameCanvasTest<Fixture> {
protected:
    using Base = FrameCanvasTest<Fixture>;

    // The pixel at the game point (x, y) with the frame's scale and skew, no rotation.
    Pixel at_game(double x, double y, double skew = 1) const {
        const auto f = this->game->make_frame(Base::width, Base::height);
        return pixel_at(this->pixels, Base::width, Base::width / 2.0 + f.scale * x, Base::height / 2.0 + f.scale * skew * y);
    }
    static void expect_near(const Pixel& a, const Pixel& b) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 2) << k;
    }
};

}  // namespace qv::test
