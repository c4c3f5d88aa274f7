/*
 * Lays out one text in a batch and remembers what the layout was made from, so that repeating it
 * costs only a comparison. The path runs from the raw text through cut-off and UTF-8 repair to
 * coloured runs, and wrapping comes last. Setters only store their value and mark a change; the
 * batch gets its text in calculate_element_layout. Fonts come from a per-thread cache that labels
 * share.
 */
#include "ui/elements/label.hpp"

#include <cmath>

#include "context.hpp"
#include "log.hpp"
#include "platform/graphics.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::label {

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.elements.label");
    return l;
}

struct State {
    std::map<std::string, FontSizes> cached_fonts;
};

State& state() { return local<State>(); }

// Length of the valid sequence at `i` (RFC 3629), 0 when none begins there.
std::size_t valid_sequence(const std::string& s, std::size_t i) {
    // Past the end this gives -1, which fails the range checks, so a sequence cut short is
    // invalid. `i` itself must lie inside the string, because -1 as first byte would pass for
    // ASCII.
    auto at = [&](std::size_t k) -> int { return k < s.size() ? static_cast<unsigned char>(s[k]) : -1; };
    const int c = at(i);
    auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    if (c < 0x80) return 1;
    if (in(c, 0xC2, 0xDF)) return in(at(i + 1), 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
        // The narrower second byte rules out overlong forms after E0 and surrogates after ED.
        // Below, F0 and F4 are narrowed likewise, against overlong forms and values above
        // U+10FFFF.
        const int lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        const int lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) && in(at(i + 3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

// Map entries keep their address and none is removed, which lets labels hold a plain pointer to
// theirs.
FontSizes& font_entry(const std::string& font_file) { return state().cached_fonts[font_file]; }

std::shared_ptr<platform::font::Font> cached_font(const std::string& font_file, int size) {
    auto& entry = font_entry(font_file);
    auto& f = entry[size];
    if (!f) {
        try {
            f = platform::font::Font::create_from_file(font_file, size);
        } catch (...) {
            // entry[size] has already made a null slot; it is removed so that a failed load leaves
            // nothing behind.
            entry.erase(size);
            throw;
        }
    }
    return f;
}

std::string fix_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = valid_sequence(s, i);
        if (n == 0) break;
        i += n;
    }
    if (i == s.size()) return s;
    std::string out(s, 0, i);
    out.reserve(s.size() * 2);
    while (i < s.size()) {
        const std::size_t n = valid_sequence(s, i);
        if (n > 0) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        // ASCII is valid, so 0x80 to 0xBF is what remains below 0xC0. A lone E9 becomes C3 A9.
        // Only one byte is consumed, so the bytes after a bad lead are judged afresh.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0xC0) {
            out += '\xC2';
            out += static_cast<char>(c);
        } else {
            out += '\xC3';
            out += static_cast<char>(c - 0x40);
        }
        ++i;
    }
    return out;
}

label::label(const std::string& initial, const options& o) : element::element(o) {
    raw_text_ = fix_utf8(initial);
    wrap = o.wrap;
    cutoff_suffix = o.cutoff_suffix;
    font_file_ = o.font_file.value_or(default_font_file);
    font_size_ = o.font_size.value_or(default_font_size);
    font_ = &font_entry(font_file_);
    text = std::make_unique<platform::text_batch::TextBatch>(
        cached_font(font_file_, static_cast<int>(std::floor(font_size_ * scale_))));
}

void label::set_raw_text(std::string t) {
    raw_text_ = std::move(t);
    changed = true;
}

void label::set_text(std::string t) {
    set_raw_text(std::move(t));
    if (get_parent()) update_size();
}

void label::set_font(const std::string& file) {
    FontSizes* entry = &font_entry(file);
    // Loaded before any member changes: if it throws, the label keeps its old font and file name.
    text->set_font(cached_font(file, static_cast<int>(std::floor(font_size_ * scale_))));
    font_file_ = file;
    if (entry != font_) {
        font_ = entry;
        changed = true;
    }
}

void label::set_scale(double s) {
    const int size = static_cast<int>(std::floor(font_size_ * s));
    // Font size 32 at scale 0.02 floors to 0 pixels; the label then keeps its former scale and
    // font.
    if (size <= 0) {
        logger()("received invalid scale: ", s);
        return;
    }
    text->set_font(cached_font(font_file_, size));
    change(scale_, s);
}

std::optional<std::pair<double, double>> label::calculate_element_layout(double w, double) {
    namespace tb = platform::text_batch;
    // The revision is part of the comparison because the batch is public: input empties it
    // directly during a capture. Colours count only with highlights, when they are built into the
    // runs; otherwise draw_element sets the colour.
    LaidOut inputs{w, raw_text_, cutoff_suffix, wrap, highlights_, {}, {}, text->revision()};
    if (!highlights_.empty()) {
        inputs.color = color;
        inputs.highlight_color = theme::get_color("highlight_text_color");
    }
    if (laid_out_ && *laid_out_ == inputs) return std::make_pair(text->width(), text->height());
    std::string t = raw_text_;
    if (cutoff_suffix) {
        std::size_t n = raw_text_.size();
        // Drops one byte at a time from the raw text and adds the suffix anew: "Settings" becomes
        // "Setting...", then "Settin...". At least one byte stays, even if the result is still too
        // wide.
        while (tb::line_width(text->font(), t) > w) {
            if (n <= 1) break;
            --n;
            t = raw_text_.substr(0, n) + *cutoff_suffix;
        }
    }
    t = fix_utf8(t);
    shown_ = t;
    runs_.clear();
    if (!highlights_.empty()) {
        const auto hl = theme::get_color("highlight_text_color");
        bool current = false;
        // Highlight ranges are 1-based byte positions in the shown text, both ends included: (2,
        // 3) on "abcd" gives the runs "a", "bc" and "d". Position 1 always opens a run, so back()
        // has one to append to.
        for (std::size_t pos = 1; pos <= t.size(); ++pos) {
            bool on = false;
            for (const auto& [a, b] : highlights_)
                if (a <= pos && pos <= b) {
                    on = true;
                    break;
                }
            if (pos == 1 || on != current) {
                const auto& c = on ? hl : color;
                runs_.push_back(tb::Run{{c[0], c[1], c[2], c[3]}, ""});
                current = on;
            }
            runs_.back().text += t[pos - 1];
        }
        text->set(runs_);
    } else {
        text->set(t);
    }
    // The unwrapped text is set first to learn its natural width; text that fits keeps that width.
    if (wrap && w < text->width()) {
        if (highlights_.empty()) text->set_wrapped(t, w);
        else text->set_wrapped(runs_, w);
    }
    // Taken after the batch was filled, so that the next comparison is against the state this
    // layout left.
    inputs.revision = text->revision();
    laid_out_ = std::move(inputs);
    return std::make_pair(text->width(), text->height());
}

void label::draw_element(const node::View*) {
    platform::graphics::set_color(color[0], color[1], color[2], color[3]);
    text->draw(0, 0);
}

}  // namespace qv::ui::elements::label
