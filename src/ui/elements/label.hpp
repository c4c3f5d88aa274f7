// The label: one text in a font of the shared font cache, cut to the offered width with a
// suffix, wrapped, or with the ranges a search marked drawn in the highlight colour. Text that
// is not valid UTF-8 is repaired before it is laid out.
//
// Module state (per thread): the font cache, file -> pixel size -> font, never emptied.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/font.hpp"
#include "platform/text_batch.hpp"
#include "ui/elements/element.hpp"

namespace qv::ui::elements::label {

inline const std::string default_font_file = "assets/font/OpenSquare-Regular.ttf";
inline constexpr double default_font_size = 32;

using FontSizes = std::map<int, std::shared_ptr<platform::font::Font>>;
// The cache entry of a font file (made when missing).
FontSizes& font_entry(const std::string& font_file);
// The font of a file at a pixel size from the cache (made when missing; throws
// platform::font::Error when the file cannot be read).
std::shared_ptr<platform::font::Font> cached_font(const std::string& font_file, int size);

// Valid UTF-8 comes back unchanged. A continuation byte where a character should begin gets
// 0xC2 in front of it (U+0080 to U+00BF); every other byte that does not begin a valid sequence
// (a bad lead, an overlong form, a surrogate, a sequence cut short) becomes the Latin-1 character
// of that byte. One pass; the result is at most twice as long.
std::string fix_utf8(const std::string& text);

struct options : element::options {
    std::optional<std::string> font_file;
    std::optional<double> font_size;
    bool wrap = false;
    std::optional<std::string> cutoff_suffix;
};

class label : public element::element {
public:
    explicit label(const std::string& text, const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_scale(double scale) override;

    const std::string* raw_text() const override { return &raw_text_; }
    std::vector<std::pair<std::size_t, std::size_t>>* highlights() override { return &highlights_; }

    // Stores the bytes and marks the label changed; the owner lays it out with update_size.
    void set_raw_text(std::string text);
    // The same, then update_size when the label has a parent.
    void set_text(std::string text);
    const std::string& text_value() const { return raw_text_; }

    void set_font(const std::string& font_file);
    const std::string& font_file() const { return font_file_; }
    double font_size() const { return font_size_; }
    // The font at the current scaled size.
    const std::shared_ptr<platform::font::Font>& current_font() const { return text->font(); }

    void set_wrap(bool w) { change(wrap, w); }
    void set_cutoff_suffix(std::optional<std::string> s) { change(cutoff_suffix, std::move(s)); }

    // The text as last laid out (after cut-off and repair).
    const std::string& shown_text() const { return shown_; }
    // The coloured runs of the last layout (empty without highlights).
    const std::vector<platform::text_batch::Run>& runs() const { return runs_; }

    std::unique_ptr<platform::text_batch::TextBatch> text;
    bool wrap = false;
    std::optional<std::string> cutoff_suffix;

protected:
    std::string raw_text_;
    std::vector<std::pair<std::size_t, std::size_t>> highlights_;
    FontSizes* font_ = nullptr;
    std::string font_file_;
    double font_size_ = default_font_size;
    std::string shown_;
    std::vector<platform::text_batch::Run> runs_;

private:
    // What the last layout was made from. A layout from the same, while the batch is as that
    // layout left it, gives the same batch: it is kept (a container lays its children out again
    // at a new height, or twice while it shrinks them, and text is the dear part).
    struct LaidOut {
        double width;
        std::string text;
        std::optional<std::string> cutoff_suffix;
        bool wrap;
        std::vector<std::pair<std::size_t, std::size_t>> highlights;
        std::array<double, 4> color, highlight_color;  // read only with highlights
        unsigned long long revision;
        bool operator==(const LaidOut&) const = default;
    };
    std::optional<LaidOut> laid_out_;
};

using LabelPtr = std::shared_ptr<label>;

inline LabelPtr create(const std::string& text, const options& o = {}) { return element::create<label>(text, o); }

}  // namespace qv::ui::elements::label
