// Off-screen render targets: a colour image of a fixed size that can be drawn into (optionally
// multisampled), then used as a texture or read back into memory. The GL objects are made on
// first use on the thread that draws, so a canvas can be made and measured without a context.
//
// Orientation: row 0 of the texture and of read_pixels is the top of the image (drawing into a
// canvas uses a projection flipped accordingly, see graphics).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform {

class CanvasError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Canvas : public Handle {
public:
    // Throws CanvasError for a size below 1x1. `msaa` 0 or 1: no multisampling; more is
    // clamped to what the GL allows.
    Canvas(int width, int height, int msaa = 0);
    ~Canvas() override;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    std::string_view type_name() const override { return "Canvas"; }
    int width() const { return width_; }
    int height() const { return height_; }
    int msaa() const { return msaa_; }  // as asked for; the GL may give fewer

    // Binds the canvas as the draw target with its full viewport (makes the GL objects).
    void bind();
    // The resolved colour texture (resolves what was drawn since the last call).
    unsigned texture();
    // The pixels as 8-bit RGBA, rows from the top, no padding; `out` is resized to fit.
    void read_pixels(std::vector<std::uint8_t>& out);

private:
    void create();
    void resolve();
    int width_, height_, msaa_;
    unsigned texture_ = 0, resolve_fbo_ = 0;
    unsigned msaa_fbo_ = 0, msaa_rbo_ = 0;  // only with multisampling
    bool dirty_ = false;
};

}  // namespace qv::platform
