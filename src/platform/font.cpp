/*
 * Turns UTF-8 text into pixel measurements and coverage bitmaps through FreeType. A font is built
 * from bytes held in memory, which stay with the face for its whole life. Measuring and drawing
 * decode the text first, then load one glyph at a time into the face's single glyph slot. Each
 * load overwrites that slot, so the mutex is held from the load until its contents have been used.
 * FreeType counts in 1/64 pixel, and sums are kept in that unit until the end.
 */
#include "platform/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "platform/filesystem.hpp"

namespace qv::platform::font {

// The destructor body runs before the members are destroyed, so `bytes` still exists while the
// face is closed. The face must go before the library that owns it.
struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string bytes;  // the face reads from them while it lives
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

// The lead byte gives the count of continuation bytes, and each of those adds six bits. For E2 82
// AC, `cp` goes 2, then 130, then 8364, which is U+20AC.
std::vector<std::uint32_t> decode_utf8(const std::string& text) {
    std::vector<std::uint32_t> out;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = byte(i);
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if ((c >> 5) == 6) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c >> 4) == 14) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c >> 3) == 30) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Skips only the lead byte, so a valid character right after a broken sequence
            // survives: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

Font::Font(std::unique_ptr<Impl> impl, double size) : impl_(std::move(impl)), size_(size) {
    const auto& m = impl_->face->size->metrics;
    ascent_ = static_cast<int>(std::ceil(m.ascender / 64.0));
    // FreeType's descender is negative below the baseline, so it is negated before rounding up:
    // -200 becomes 3.125, then 4 pixels.
    descent_ = static_cast<int>(std::ceil(-m.descender / 64.0));
    line_height_ = static_cast<int>(std::ceil(m.height / 64.0));
}

Font::~Font() = default;

std::shared_ptr<Font> Font::create(std::string bytes, double size, const std::string& name) {
    // Written as a negation so that NaN is refused too.
    if (!(size > 0) || size > 4096) throw Error("Invalid font size for " + name);
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library)) throw Error("Could not initialise the font library");
    // The bytes must reach their final place before the face is opened, because FreeType keeps the
    // pointer instead of copying.
    impl->bytes = std::move(bytes);
    if (FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                           static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face)) {
        impl->face = nullptr;
        throw Error("Could not load font " + name);
    }
    if (FT_Set_Char_Size(impl->face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72)) {
        throw Error("Could not set the size of font " + name);
    }
    return std::shared_ptr<Font>(new Font(std::move(impl), size));
}

std::shared_ptr<Font> Font::create_from_file(const std::string& path, double size) {
    auto bytes = fs::try_read(path);
    if (!bytes) throw Error("Could not open file " + path + ". Does not exist.");
    return create(std::move(*bytes), size, path);
}

int Font::width(const std::string& text) const {
    std::lock_guard lock(mutex_);
    // Rounding once at the end avoids adding up errors: three advances of 480 make 1440, or 22.5
    // pixels, giving 23 and not 24.
    long pen = 0;
    for (std::uint32_t cp : decode_utf8(text)) {
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_DEFAULT)) continue;
        pen += impl_->face->glyph->advance.x;
    }
    return static_cast<int>(std::ceil(pen / 64.0));
}

Bitmap Font::rasterise(const std::string& text) const {
    // Must come before the lock: `width` takes the same mutex, which is not recursive.
    int w = width(text);
    std::lock_guard lock(mutex_);
    Bitmap b;
    b.width = w;
    b.height = height();
    b.coverage.assign(static_cast<std::size_t>(b.width) * b.height, 0);
    long pen = 0;
    for (std::uint32_t cp : decode_utf8(text)) {
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER)) continue;
        FT_GlyphSlot g = impl_->face->glyph;
        int x0 = static_cast<int>(pen / 64) + g->bitmap_left;
        // `bitmap_top` counts upwards from the baseline while rows count downwards: with an ascent
        // of 12 and a top of 9, the glyph starts at row 3.
        int y0 = ascent_ - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
            int y = y0 + static_cast<int>(row);
            if (y < 0 || y >= b.height) continue;
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                int x = x0 + static_cast<int>(col);
                // Glyph pixels may reach outside the advance box, for example with a negative left
                // bearing; they are cut off here.
                if (x < 0 || x >= b.width) continue;
                std::uint8_t v = g->bitmap.buffer[row * static_cast<unsigned>(std::abs(g->bitmap.pitch)) + col];
                auto& dst = b.coverage[static_cast<std::size_t>(y) * b.width + x];
                // Neighbouring glyphs can overlap, and taking the maximum keeps an empty pixel of
                // one from erasing the other.
                dst = std::max(dst, v);
            }
        }
        pen += g->advance.x;
    }
    return b;
}

Font::Glyph Font::glyph(std::uint32_t cp) const {
    std::lock_guard lock(mutex_);
    Glyph out;
    if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER)) return out;
    FT_GlyphSlot g = impl_->face->glyph;
    out.advance = g->advance.x;
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.bitmap.width = static_cast<int>(g->bitmap.width);
    out.bitmap.height = static_cast<int>(g->bitmap.rows);
    out.bitmap.coverage.resize(static_cast<std::size_t>(out.bitmap.width) * out.bitmap.height);
    // FreeType rows may be padded, so the source steps by pitch while the copy is packed by width.
    const unsigned pitch = static_cast<unsigned>(std::abs(g->bitmap.pitch));
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col)
            out.bitmap.coverage[row * g->bitmap.width + col] = g->bitmap.buffer[row * pitch + col];
    return out;
}

}  // namespace qv::platform::font
