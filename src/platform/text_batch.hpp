// A text batch: laid-out text in one font, plain or as coloured runs, on one line per newline
// or wrapped at a width (aligned left), measured without a GL context and drawn through the
// current transform. Glyphs are rasterised once per font and thread into texture pages that
// every batch of that font shares, so laying out or drawing a text again never rasterises.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/font.hpp"

namespace qv::platform::text_batch {

using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..1

struct Run {
    Color color;
    std::string text;  // UTF-8
};

class TextBatch {
public:
    explicit TextBatch(std::shared_ptr<font::Font> font);

    // Another font; the content is laid out again in it.
    void set_font(std::shared_ptr<font::Font> font);
    const std::shared_ptr<font::Font>& font() const { return font_; }

    // Plain text, drawn in the current colour.
    void set(const std::string& text);
    // Runs, each drawn in its own colour.
    void set(const std::vector<Run>& runs);
    // The same, broken into lines no wider than `wrap_width` where possible (at spaces, or
    // inside a word that is wider alone), aligned left.
    void set_wrapped(const std::string& text, double wrap_width);
    void set_wrapped(const std::vector<Run>& runs, double wrap_width);

    // Pixel size of the laid-out text; an empty text is one line of width 0.
    double width() const { return width_; }
    double height() const { return height_; }
    int line_count() const { return lines_; }
    // Counts the layouts (every set, set_wrapped and set_font): equal counts, equal content.
    unsigned long long revision() const { return revision_; }

    // Draws with the top left corner at (x, y). Needs the GL context.
    void draw(double x = 0, double y = 0) const;

    struct Placed {
        std::uint32_t code_point;
        double x, y;    // pen on the baseline
        int run;        // -1: plain text
    };
    const std::vector<Placed>& placed() const { return placed_; }

private:
    void layout(const std::vector<Run>& runs, bool plain, double wrap_width);

    std::shared_ptr<font::Font> font_;
    std::vector<Run> runs_;
    bool plain_ = true;
    double wrap_width_ = -1;  // negative: not wrapped
    std::vector<Placed> placed_;
    double width_ = 0, height_ = 0;
    int lines_ = 1;
    unsigned long long revision_ = 0;
};

// Width in pixels of one line of UTF-8 text in the font, as a batch measures it.
double line_width(const std::shared_ptr<font::Font>& font, const std::string& text);

}  // namespace qv::platform::text_batch
