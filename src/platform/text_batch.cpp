/*
 * Lays text out into lines of placed glyphs and draws them as textured quads. Layout needs only
 * glyph measures: it rasterises a glyph new to its font, queues it, and stores positions relative
 * to the text's origin. Drawing first moves the queued glyphs onto texture pages, then goes
 * through the placed glyphs once per page and issues one draw call for those on it. The glyph
 * caches, the vertex buffer and the mesh are shared by batches that get the same State, so a glyph
 * made for one batch serves others with that font.
 */
#include "platform/text_batch.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <map>

#include "context.hpp"
#include "platform/draw2d.hpp"
#include "platform/draw_state.hpp"
#include "platform/frame_profile.hpp"
#include "platform/gpu_release.hpp"
#include "platform/graphics.hpp"
#include "platform/mesh.hpp"

namespace qv::platform::text_batch {

namespace {

constexpr int PAGE_SIZE = 512;

// `advance` is in 1/64 pixel, the rest in whole pixels. `left` and `top` lead from the pen on the
// baseline to the bitmap's upper left corner, `top` counting upwards; `page` is an index into
// FontCache::pages, and `px`, `py` the place there.
struct Glyph {
    long advance = 0;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<std::uint8_t> coverage;  // until uploaded
    int page = -1;                       // -1: not on a page yet
    int px = 0, py = 0;
};

// Glyphs stand side by side on shelves, `row` being the height of the tallest on the current one.
// Starting at 1 and leaving a pixel between glyphs keeps linear filtering from picking up a
// neighbour.
struct Page {
    unsigned texture = 0;
    int x = 1, y = 1, row = 0;  // the shelf being filled
};

struct FontCache {
    std::weak_ptr<font::Font> font;
    std::map<std::uint32_t, Glyph> glyphs;
    std::vector<Page> pages;
    // Glyphs rasterised by a layout and not on a page yet, in the order they were made.
    std::vector<std::uint32_t> pending;
};

struct State {
    std::map<const font::Font*, FontCache> fonts;
    std::unique_ptr<Mesh> mesh;
    std::size_t quads = 0;
    std::vector<Vertex> vertices;

    ~State() {
        for (auto& [f, c] : fonts)
            for (auto& p : c.pages)
                if (p.texture) {
                    unsigned t = p.texture;
                    gpu_release::release([t] { glDeleteTextures(1, &t); });
                }
    }
};

State& state() { return local<State>(); }

// A new entry takes the same path as a reused address, as its empty weak pointer does not match
// `f`. `f` must not be null, or it would match.
FontCache& cache_of(const std::shared_ptr<font::Font>& f) {
    auto& c = state().fonts[f.get()];
    // A font freed and another made at the same address: start over.
    if (c.font.lock() != f) {
        for (auto& p : c.pages)
            if (p.texture) {
                unsigned t = p.texture;
                gpu_release::release([t] { glDeleteTextures(1, &t); });
            }
        c = FontCache{};
        c.font = f;
    }
    return c;
}

// The reference stays good while more glyphs are added, since a std::map does not move its
// elements; a reset of the cache ends it.
Glyph& glyph_of(FontCache& c, const font::Font& f, std::uint32_t cp) {
    auto it = c.glyphs.find(cp);
    if (it != c.glyphs.end()) return it->second;
    font::Font::Glyph g = f.glyph(cp);
    Glyph out;
    out.advance = g.advance;
    out.left = g.left;
    out.top = g.top;
    out.w = g.bitmap.width;
    out.h = g.bitmap.height;
    out.coverage = std::move(g.bitmap.coverage);
    c.pending.push_back(cp);
    return c.glyphs.emplace(cp, std::move(out)).first->second;
}

unsigned new_page_texture() {
    unsigned t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    std::vector<std::uint8_t> clear(static_cast<std::size_t>(PAGE_SIZE) * PAGE_SIZE * 4, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, PAGE_SIZE, PAGE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, clear.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// Puts the glyph on a page of its font (a new page when the last one is full). Glyphs larger
// than a page are not drawn.
bool upload(FontCache& c, Glyph& g) {
    if (g.page >= 0) return true;
    if (g.w == 0 || g.h == 0 || g.w + 2 > PAGE_SIZE || g.h + 2 > PAGE_SIZE) return false;
    if (c.pages.empty()) c.pages.push_back(Page{new_page_texture()});
    Page* p = &c.pages.back();
    // With glyphs of 20 x 18 the first sits at (1, 1) and the next at x = 22. One that would pass
    // the right edge starts a shelf at y = 1 + 18 + 1 = 20, and one that would pass the bottom
    // starts a page.
    if (p->x + g.w + 1 > PAGE_SIZE) {
        p->x = 1;
        p->y += p->row + 1;
        p->row = 0;
    }
    if (p->y + g.h + 1 > PAGE_SIZE) {
        c.pages.push_back(Page{new_page_texture()});
        // Adding to the vector can move its pages, so the pointer is taken again.
        p = &c.pages.back();
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(g.w) * g.h * 4);
    // White with the coverage as alpha, so the vertex colour alone gives the text its colour.
    for (std::size_t i = 0; i < g.coverage.size(); ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = g.coverage[i];
    }
    glBindTexture(GL_TEXTURE_2D, p->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, p->x, p->y, g.w, g.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g.page = static_cast<int>(c.pages.size()) - 1;
    g.px = p->x;
    g.py = p->y;
    p->x += g.w + 1;
    p->row = std::max(p->row, g.h);
    g.coverage.clear();
    g.coverage.shrink_to_fit();
    return true;
}

// Puts every glyph the layouts made since the last draw on the pages, one upload after another.
// A texture the GL still has to draw from is waited for before it changes: the uploads come before
// any drawing of the batch, so a frame's first text of a font waits once at most, not once per
// new glyph.
void upload_pending(FontCache& c) {
    for (std::uint32_t cp : c.pending) {
        auto it = c.glyphs.find(cp);
        if (it != c.glyphs.end()) upload(c, it->second);
    }
    c.pending.clear();
}

// Callers hand in repaired text; an invalid byte would show as U+FFFD.
void decode(const std::string& s, int run, std::vector<std::pair<std::uint32_t, int>>& out) {
    for (std::uint32_t cp : font::decode_utf8(s)) out.emplace_back(cp, run);
}

}  // namespace

TextBatch::TextBatch(std::shared_ptr<font::Font> f) : font_(std::move(f)) { set(std::string()); }

void TextBatch::set_font(std::shared_ptr<font::Font> f) {
    // The same font lays the same content out the same (a container passes its scale down on
    // every change).
    if (f == font_) return;
    font_ = std::move(f);
    auto runs = runs_;
    layout(runs, plain_, wrap_width_);
}

void TextBatch::set(const std::string& text) { layout({Run{{1, 1, 1, 1}, text}}, true, -1); }
void TextBatch::set(const std::vector<Run>& runs) { layout(runs, false, -1); }
void TextBatch::set_wrapped(const std::string& text, double w) { layout({Run{{1, 1, 1, 1}, text}}, true, std::max(w, 0.0)); }
void TextBatch::set_wrapped(const std::vector<Run>& runs, double w) { layout(runs, false, std::max(w, 0.0)); }

// Works in two passes: the first cuts the code points into lines by their advances, the second
// places the glyphs and measures. A negative `wrap_width` means no wrapping.
void TextBatch::layout(const std::vector<Run>& runs, bool plain, double wrap_width) {
    ++revision_;
    runs_ = runs;
    plain_ = plain;
    wrap_width_ = wrap_width;
    placed_.clear();
    std::vector<std::pair<std::uint32_t, int>> cps;
    for (std::size_t i = 0; i < runs.size(); ++i) decode(runs[i].text, plain ? -1 : static_cast<int>(i), cps);
    if (!font_) {
        width_ = height_ = 0;
        lines_ = 1;
        return;
    }
    FontCache& c = cache_of(font_);
    // Pen positions count in 1/64 pixel, so a width of 100.5 becomes 6432.
    const long limit = wrap_width < 0 ? -1 : static_cast<long>(std::floor(wrap_width * 64));

    // Lines as ranges of `cps`; a wrapped line ends before the space that broke it.
    struct Line {
        std::size_t begin, end;
    };
    std::vector<Line> lines;
    std::size_t begin = 0;
    long pen = 0;
    std::size_t last_space = SIZE_MAX;
    long pen_at_space = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const std::uint32_t cp = cps[i].first;
        if (cp == '\n') {
            lines.push_back({begin, i});
            begin = i + 1;
            pen = 0;
            last_space = SIZE_MAX;
            continue;
        }
        const long adv = glyph_of(c, *font_, cp).advance;
        // `i > begin` lets a glyph wider than the limit have a line of its own; a space never
        // breaks, as it takes no room at a line's end.
        if (limit >= 0 && cp != ' ' && pen + adv > limit && i > begin) {
            if (last_space != SIZE_MAX) {
                lines.push_back({begin, last_space});
                begin = last_space + 1;
                // What follows the space moves to the new line with its width. For "ab cd" with
                // advances of 640 and a limit of 2560, `d` does not fit at pen 2560; the space
                // ended at 1920, so `c` opens the new line and the pen is 640.
                pen -= pen_at_space;
            } else {
                lines.push_back({begin, i});
                begin = i;
                pen = 0;
            }
            last_space = SIZE_MAX;
        }
        if (cp == ' ') {
            last_space = i;
            pen_at_space = pen + adv;
        }
        pen += adv;
    }
    // Added without a condition, so empty text has one line and a final newline opens another.
    lines.push_back({begin, cps.size()});

    long widest = 0;
    const int step = font_->line_height();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        long x = 0;
        const double baseline = static_cast<double>(l) * step + font_->ascent();
        std::size_t end = lines[l].end;
        // Spaces that end a wrapped line take no room.
        while (wrap_width >= 0 && end > lines[l].begin && cps[end - 1].first == ' ') --end;
        for (std::size_t i = lines[l].begin; i < end; ++i) {
            const Glyph& g = glyph_of(c, *font_, cps[i].first);
            // Only the drawn position is floored; the pen keeps its fraction, so errors do not add
            // up. Advances of 672 (10.5 pixels) put glyphs at 0, 10 and 21.
            placed_.push_back(Placed{cps[i].first, std::floor(x / 64.0), baseline, cps[i].second});
            x += g.advance;
        }
        widest = std::max(widest, x);
    }
    lines_ = static_cast<int>(lines.size());
    width_ = std::ceil(widest / 64.0);
    height_ = static_cast<double>(lines_ - 1) * step + font_->height();
}

void TextBatch::draw(double x0, double y0) const {
    if (!font_ || placed_.empty()) return;
    frame_profile::Scope profiled(frame_profile::Part::text);
    State& s = state();
    FontCache& c = cache_of(font_);
    upload_pending(c);
    const auto current = graphics::color();
    const auto& shader = draw_state::get_shader();
    const auto& program = shader ? shader : draw2d::texture_program();
    // One draw per page.
    for (std::size_t page = 0;; ++page) {
        s.vertices.clear();
        bool more_pages = false;
        for (const Placed& p : placed_) {
            Glyph& g = glyph_of(c, *font_, p.code_point);
            if (!upload(c, g)) continue;
            if (static_cast<std::size_t>(g.page) != page) {
                // Only a glyph on a later page asks for another round, so the loop ends after the
                // last page this text uses.
                more_pages |= static_cast<std::size_t>(g.page) > page;
                continue;
            }
            // Plain text takes the colour set at the time of the draw, so a colour change needs no
            // new layout; runs keep their own and ignore it.
            const Color col = p.run < 0 ? Color{current[0], current[1], current[2], current[3]} : runs_[p.run].color;
            const float r = static_cast<float>(col[0]), gr = static_cast<float>(col[1]);
            const float b = static_cast<float>(col[2]), a = static_cast<float>(col[3]);
            const float x = static_cast<float>(x0 + p.x + g.left), y = static_cast<float>(y0 + p.y - g.top);
            const float u0 = static_cast<float>(g.px) / PAGE_SIZE, v0 = static_cast<float>(g.py) / PAGE_SIZE;
            const float u1 = static_cast<float>(g.px + g.w) / PAGE_SIZE, v1 = static_cast<float>(g.py + g.h) / PAGE_SIZE;
            const float w = static_cast<float>(g.w), h = static_cast<float>(g.h);
            s.vertices.push_back(Vertex{x, y, u0, v0, r, gr, b, a});
            s.vertices.push_back(Vertex{x + w, y, u1, v0, r, gr, b, a});
            s.vertices.push_back(Vertex{x + w, y + h, u1, v1, r, gr, b, a});
            s.vertices.push_back(Vertex{x, y + h, u0, v1, r, gr, b, a});
        }
        if (!s.vertices.empty() && page < c.pages.size()) {
            const std::size_t quads = s.vertices.size() / 4;
            // The mesh only grows: 10 quads make one for 64, which then serves until a text needs
            // more than 64 on one page.
            if (quads > s.quads) {
                s.quads = std::max<std::size_t>(quads, 64);
                s.mesh = std::make_unique<Mesh>(s.quads * 4, quad_indices(s.quads));
            }
            draw2d::use(*program);
            draw2d::bind_texture(c.pages[page].texture);
            s.mesh->draw(s.vertices.data(), quads * 6, 1, quads * 4);
        }
        if (!more_pages) break;
    }
}

double line_width(const std::shared_ptr<font::Font>& f, const std::string& text) {
    if (!f) return 0;
    FontCache& c = cache_of(f);
    long pen = 0;
    // A newline is measured like any other glyph here, and trailing spaces count. New glyphs are
    // rasterised and wait for the font's next draw to be uploaded.
    for (std::uint32_t cp : font::decode_utf8(text)) pen += glyph_of(c, *f, cp).advance;
    return std::ceil(pen / 64.0);
}

}  // namespace qv::platform::text_batch
