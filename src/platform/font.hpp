// Fonts: a FreeType face at one size, which measures text and rasterises it into a coverage
// bitmap (the drawing code turns that into textures). A Font may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform::font {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // rows from the top, 0 (empty) to 255 (covered)
};

class Font : public Handle {
public:
    // `size` in points (pixels at 72 dpi); `name` is for messages. Throws Error.
    static std::shared_ptr<Font> create(std::string bytes, double size, const std::string& name);
    // A font file of the virtual file system.
    static std::shared_ptr<Font> create_from_file(const std::string& path, double size);
    ~Font() override;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    std::string_view type_name() const override { return "Font"; }
    double size() const { return size_; }
    // Pixels above and below the baseline, and from one line to the next.
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }  // positive
    int height() const { return ascent_ + descent_; }
    int line_height() const { return line_height_; }

    // Width in pixels of one line of UTF-8 text.
    int width(const std::string& text) const;
    // One line of UTF-8 text, `height()` pixels tall, `width(text)` wide.
    Bitmap rasterise(const std::string& text) const;

    // One glyph: its advance in 1/64 pixels, its bitmap and where that sits from the pen on the
    // baseline (`left` right of it, `top` above it). A code point the font cannot load has an
    // empty bitmap and no advance.
    struct Glyph {
        long advance = 0;
        int left = 0;
        int top = 0;
        Bitmap bitmap;
    };
    Glyph glyph(std::uint32_t code_point) const;

    struct Impl;

private:
    Font(std::unique_ptr<Impl> impl, double size);
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;  // FreeType faces are not safe to use from two threads at once
    double size_;
    int ascent_ = 0;
    int descent_ = 0;
    int line_height_ = 0;
};

// The code points of UTF-8 text; invalid bytes become U+FFFD.
std::vector<std::uint32_t> decode_utf8(const std::string& text);

}  // namespace qv::platform::font
