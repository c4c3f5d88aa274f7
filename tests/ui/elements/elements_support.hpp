// For the widget tests: the program's assets mounted (fonts), a fresh context per test, log
// lines captured on request, and a canvas to probe when a GL context is at hand.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/canvas.hpp"
#include "platform/filesystem.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "ui/ui_test_support.hpp"

namespace qv::test::ui {

inline void mount_assets() {
    static bool mounted = false;
    if (mounted) return;
    const char* dir = std::getenv("QVANE_SOURCE_DIR");
    platform::fs::mount(std::string(dir && *dir ? dir : ".") + "/assets", "assets", true);
    mounted = true;
}

class ElementsTest : public UiTest {
protected:
    void SetUp() override { mount_assets(); }
};

// Log lines written while it lives (the test identity writes none).
class LogCapture {
public:
    LogCapture() {
        platform::fs::set_identity("qvlogcheck");
        testing::internal::CaptureStdout();
    }
    std::string text() {
        if (!done_) {
            out_ = testing::internal::GetCapturedStdout();
            platform::fs::set_identity("qvtest");
            done_ = true;
        }
        return out_;
    }
    ~LogCapture() { text(); }

private:
    bool done_ = false;
    std::string out_;
};

// Drawing into a canvas on llvmpipe; skipped without a GL context.
class ElementsDrawTest : public ElementsTest {
protected:
    std::shared_ptr<platform::Canvas> canvas;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        ElementsTest::SetUp();
        platform::window::use_offscreen_driver();
        if (!platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        canvas = std::make_shared<platform::Canvas>(200, 200);
    }
    // Draws the node laid out in the canvas area at the origin.
    void frame(nd::ui_node& n) {
        namespace gfx = platform::graphics;
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        gfx::set_color(1, 1, 1, 1);
        n.draw(nullptr);
        gfx::set_canvas(nullptr);
        canvas->read_pixels(pixels);
    }
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * canvas->width() + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

}  // namespace qv::test::ui
