// The icon: a label showing one glyph of an icon font, chosen by name. Names are looked up in
// the glyph maps of the two icon fonts, in order; a name neither map has is shown as text in
// the label's font.
//
// Module state (per thread): the glyph maps, loaded at first use. A missing map or font counts
// as an empty map (one log line).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/elements/label.hpp"

namespace qv::ui::elements::icon {

struct GlyphMap {
    std::string map_file;
    std::string font_file;
    std::map<std::string, std::string> glyphs;  // name -> the glyph's UTF-8 bytes
};

// Bootstrap Icons first, then the input-prompt font.
const GlyphMap& icon_font_map();
const GlyphMap& input_font_map();

struct Glyph {
    std::string bytes;
    std::string font_file;
};
// The glyph of a name and the font that has it; none when neither map has it.
std::optional<Glyph> map_with_font(const std::string& id);

using options = label::options;

class icon : public label::label {
public:
    explicit icon(const std::string& id, const options& o = {});
    // Shows another icon (or the name as text in the default font).
    void set(const std::string& id);

private:
    // The options with the glyph's font, and the text to show.
    static std::pair<options, std::string> lookup(const std::string& id, options o);
    explicit icon(std::pair<options, std::string> made);
};

using IconPtr = std::shared_ptr<icon>;
inline IconPtr create(const std::string& id, const options& o = {}) { return element::create<icon>(id, o); }

}  // namespace qv::ui::elements::icon
