/*
 * Turns an icon name into glyph bytes and the font file that holds them, and hands both to the
 * underlying label. The JSON maps store glyphs as hex digits and are read at the first lookup. A
 * failed load yields an empty map, which the lookups treat like any map that lacks the name.
 */
#include "ui/elements/icon.hpp"

#include "context.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::ui::elements::icon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.elements.icon");
    return l;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two digits per byte: "ef8480" gives the three bytes EF 84 80. An odd length or a character
// that is no hex digit gives nothing, and load then leaves that name out.
std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

GlyphMap load(const std::string& map_file, const std::string& font_file) {
    GlyphMap m{map_file, font_file, {}};
    // Glyph bytes are of no use without their font, so a missing font leaves the map empty and the
    // names fall through to text.
    if (!platform::fs::is_file(font_file)) {
        logger()("No icon font", font_file, "- its icons show as text");
        return m;
    }
    auto text = platform::fs::try_read(map_file);
    if (!text) {
        logger()("No icon map", map_file, "- its icons show as text");
        return m;
    }
    try {
        const platform::Value v = json_value::read(*text);
        if (!v.is_table()) throw json_value::Error("not an object");
        for (const auto& [name, hex] : v.as_table().hash) {
            if (!name.is_string() || !hex.is_string()) continue;
            if (auto bytes = from_hex(hex.as_string())) m.glyphs.emplace(name.as_string(), std::move(*bytes));
        }
    } catch (const std::exception& e) {
        logger()("Invalid icon map", map_file, e.what());
        // Drops whatever was gathered before the throw, so that a map is never half filled.
        m.glyphs.clear();
    }
    return m;
}

struct State {
    std::optional<GlyphMap> icons, inputs;
};

State& state() { return local<State>(); }

}  // namespace

const GlyphMap& icon_font_map() {
    auto& s = state();
    // The empty map of a failed load is kept as well, so the files are not tried again on this
    // thread.
    if (!s.icons) s.icons = load("assets/font/bootstrap-icons.json", "assets/font/bootstrap-icons.ttf");
    return *s.icons;
}

const GlyphMap& input_font_map() {
    auto& s = state();
    if (!s.inputs) s.inputs = load("assets/font/promptfont.json", "assets/font/promptfont.ttf");
    return *s.inputs;
}

std::optional<Glyph> map_with_font(const std::string& id) {
    for (const GlyphMap* m : {&icon_font_map(), &input_font_map()}) {
        auto it = m->glyphs.find(id);
        if (it != m->glyphs.end()) return Glyph{it->second, m->font_file};
    }
    return std::nullopt;
}

std::pair<options, std::string> icon::lookup(const std::string& id, options o) {
    if (auto g = map_with_font(id)) {
        o.font_file = g->font_file;
        return {std::move(o), g->bytes};
    }
    return {std::move(o), id};
}

// One lookup yields both text and font, and the label's constructor needs the two together, hence
// the detour through a second constructor.
icon::icon(const std::string& id, const options& o) : icon(lookup(id, o)) {}

icon::icon(std::pair<options, std::string> made) : label::label(made.second, made.first) {}

void icon::set(const std::string& id) {
    // Text and font must change as a pair, since glyph bytes belong to the font they were found
    // with. The plain name is repaired here because set_raw_text stores bytes as they come.
    if (auto g = map_with_font(id)) {
        set_raw_text(g->bytes);
        set_font(g->font_file);
    } else {
        set_font(ui::elements::label::default_font_file);
        set_raw_text(ui::elements::label::fix_utf8(id));
    }
    changed = true;
}

}  // namespace qv::ui::elements::icon
