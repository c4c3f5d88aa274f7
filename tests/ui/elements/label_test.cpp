// Labels on FreeType with the shipped font: the UTF-8 repair, cut-off with a suffix, highlight
// runs, wrapping, the refused scale and the font at a GUI scale.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/text_batch.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/label.hpp"
#include "ui/layout/flex.hpp"
#include "ui/theme.hpp"

namespace {

using namespace qv::test::ui;
namespace label = qv::ui::elements::label;
namespace tb = qv::platform::text_batch;

// Strict RFC 3629 check.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    // Past the end this gives 0x100, above any byte, so a sequence cut short fails the range check
    // without a length test of its own.
    auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u; };
    // The default range is that of a continuation byte. Four leads narrow it for the second byte:
    // from A0 after E0 and from 90 after F0, against overlong forms; up to 9F after ED, against
    // surrogates; up to 8F after F4, against code points beyond U+10FFFF. So E0 80 80 fails at its
    // second byte.
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(k) >= lo && b(k) <= hi; };
    while (i < s.size()) {
        // Leads from 80 to C1 and from F5 up match no branch and end in false: stray
        // continuations, starts of overlong forms, and values beyond Unicode.
        const unsigned c = b(i);
        if (c < 0x80) i += 1;
        else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) i += 2;
        else if (c >= 0xE0 && c <= 0xEF && cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2))
            i += 3;
        else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) &&
                 cont(i + 2) && cont(i + 3))
            i += 4;
        else return false;
    }
    return true;
}

TEST(FixUtf8, RepairsEachKindOfFault) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // A byte outside any valid sequence becomes the character of the same number. Its top two bits
    // go into a lead byte C2 or C3 and its low six into a continuation, so FF gives C3 BF. A
    // broken sequence is repaired byte by byte: E2 82 gives C3 A2 and then C2 82.
    const Case cases[] = {
        {"ascii", "hello", "hello"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation", "a\xB0z", "a\xC2\xB0z"},
        {"bad lead", "\xFF", "\xC3\xBF"},
        {"lead C0 of an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"overlong three bytes", "\xE0\x80\x80", "\xC3\xA0\xC2\x80\xC2\x80"},
        {"cut short", "\xE2\x82", "\xC3\xA2\xC2\x82"},
        {"cut short at the end after text", "ab\xF0\x9F\x98", "ab\xC3\xB0\xC2\x9F\xC2\x98"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label::fix_utf8(c.in), c.out) << c.what;
        EXPECT_TRUE(valid_utf8(label::fix_utf8(c.in))) << c.what;
    }
}

TEST(FixUtf8, RandomBytesAlwaysBecomeValidInOneBoundedPass) {
    // The fixed seed gives the same strings in every run, so a failure can be repeated. Their
    // lengths go from 0 to 39.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string s(rng() % 40, '\0');
        for (auto& ch : s) ch = static_cast<char>(rng() % 256);
        const std::string fixed = label::fix_utf8(s);
        ASSERT_TRUE(valid_utf8(fixed));
        // A bad byte grows to two and a good one stays as it is, hence the factor of 2. A second
        // pass must change nothing, or text that is repaired twice would come out garbled.
        ASSERT_LE(fixed.size(), 2 * s.size());
        ASSERT_EQ(label::fix_utf8(fixed), fixed);
    }
}

class Label : public ElementsTest {};

std::vector<std::uint32_t> shown_code_points(label::label& l) {
    std::vector<std::uint32_t> out;
    for (const auto& p : l.text->placed()) out.push_back(p.code_point);
    return out;
}

TEST_F(Label, StrayByteShowsAsTheLatinOneCharacter) {
    auto l = label::create("a\xB0z");
    l->calculate_layout(1000, 1000);
    EXPECT_EQ(shown_code_points(*l), (std::vector<std::uint32_t>{'a', 0xB0, 'z'}));
    // The label keeps the repaired bytes as its text; the repair is not applied to the glyphs
    // alone.
    EXPECT_EQ(*l->raw_text(), "a\xC2\xB0z");
}

TEST_F(Label, CutOffKeepsTheLongestPrefixThatFits) {
    const std::string text = "The quick brown fox jumps";
    label::options o;
    o.cutoff_suffix = "...";
    auto l = label::create(text, o);
    const auto font = l->current_font();
    const double full = tb::line_width(font, text);
    const double area = std::floor(full / 2);
    auto [w, h] = l->calculate_layout(area + 16, 1000);  // the padding is 8 on each side
    const std::string shown = l->shown_text();
    // Guards the size() - 3 below, which would wrap round on a text shorter than the suffix.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    const std::string prefix = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_LE(tb::line_width(font, shown), area);
    // One byte more must not fit. Without this check a label that cuts far too much would pass.
    EXPECT_GT(tb::line_width(font, text.substr(0, prefix.size() + 1) + "..."), area);
    EXPECT_EQ(w, tb::line_width(font, shown) + 16);

    // Nothing to cut: an empty text and a text that fits.
    l->set_raw_text("");
    l->calculate_layout(area + 16, 1000);
    EXPECT_EQ(l->shown_text(), "");
    l->set_raw_text("Fox");
    l->calculate_layout(area + 16, 1000);
    EXPECT_EQ(l->shown_text(), "Fox");
    // At most down to the first byte and the suffix.
    l->set_raw_text("Foxes");
    // The padding takes all 16 pixels and leaves no room for text. The cut still stops at one
    // byte, so "F..." is shown although it does not fit.
    l->calculate_layout(16, 1000);
    EXPECT_EQ(l->shown_text(), "F...");
}

TEST_F(Label, CutInsideACharacterIsRepaired) {
    label::options o;
    o.cutoff_suffix = "...";
    auto l = label::create("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", o);
    // The text is six characters of two bytes, and the cut counts bytes. Room for two characters,
    // the suffix and one pixel more brings the cut close to a prefix that ends in the lead byte
    // C3, half a character.
    const double one = tb::line_width(l->current_font(), "\xC3\xA9\xC3\xA9...");
    l->calculate_layout(one + 16 + 1, 1000);
    EXPECT_TRUE(valid_utf8(l->shown_text()));
}

TEST_F(Label, HighlightsGiveThreeRuns) {
    auto l = label::create("abcdefg");
    // The range counts from 1 and includes both ends: 3 to 5 of "abcdefg" is "cde".
    l->highlights()->push_back({3, 5});
    l->changed = true;
    l->calculate_layout(1000, 1000);
    const auto& runs = l->runs();
    ASSERT_EQ(runs.size(), 3u);
    const auto text = qv::ui::theme::get_color("text_color");
    const auto hl = qv::ui::theme::get_color("highlight_text_color");
    EXPECT_EQ(runs[0].text, "ab");
    EXPECT_EQ(runs[1].text, "cde");
    EXPECT_EQ(runs[2].text, "fg");
    EXPECT_EQ(runs[0].color, (tb::Color{text[0], text[1], text[2], text[3]}));
    EXPECT_EQ(runs[1].color, (tb::Color{hl[0], hl[1], hl[2], hl[3]}));
    EXPECT_EQ(runs[2].color, runs[0].color);

    // An empty text gives no runs at all.
    l->set_raw_text("");
    l->calculate_layout(1000, 1000);
    EXPECT_TRUE(l->runs().empty());
}

TEST_F(Label, WrapsOnlyWhenNarrower) {
    const std::string text = "one two three four five";
    label::options o;
    o.wrap = true;
    auto l = label::create(text, o);
    const auto font = l->current_font();
    const double one_line = tb::line_width(font, text);
    auto [w1, h1] = l->calculate_layout(one_line + 100, 1000);
    EXPECT_EQ(w1, one_line + 16);
    EXPECT_EQ(h1, font->height() + 16);
    auto [w2, h2] = l->calculate_layout(one_line / 2 + 16, 1000);
    EXPECT_LE(w2, one_line / 2 + 16);
    EXPECT_GT(h2, h1);
    // Lines break between words, so at half the width this text takes three lines, not two.
    EXPECT_EQ(l->text->line_count(), 3);
    // Three lines are two steps of line_height plus the height of the last line; 16 is the
    // padding.
    EXPECT_EQ(h2, 2 * font->line_height() + font->height() + 16);
}

TEST_F(Label, ALayoutFromWhatTheLastOneUsedKeepsItsText) {
    const std::string text = "one two three four five";
    label::options o;
    o.wrap = true;
    auto fresh = [&] {
        auto l = label::create(text, o);
        l->calculate_layout(1000, 1000);
        return l;
    };
    {
        // Another height, the changed flag, the same scale passed down again: kept.
        auto l = fresh();
        // The revision shows whether the text batch was filled anew: an equal value afterwards
        // means the layout was reused. The sizes alone could not show that, as a rebuilt text
        // would have the same ones.
        const auto revision = l->text->revision();
        const double w = l->width, h = l->height;
        l->changed = true;
        EXPECT_EQ(l->calculate_layout(1000, 300), std::make_pair(w, h));
        l->set_scale(1);
        l->changed = true;
        l->calculate_layout(1000, 1000);
        EXPECT_EQ(l->text->revision(), revision);
    }
    struct Case {
        const char* what;
        std::function<void(label::label&)> change;
        double width;
    };
    const double one_line = tb::line_width(label::cached_font(label::default_font_file, 32), text);
    // Starting from a label laid out at width 1000, each case alters something the kept text
    // depends on, in the first case just the offered width. Reusing the old text would leave stale
    // glyphs, lines or runs.
    const Case cases[] = {
        {"narrower than the line", [](label::label&) {}, one_line / 2},
        {"new text", [](label::label& l) { l.set_raw_text("six seven"); }, 1000},
        {"a highlight", [](label::label& l) { l.highlights()->push_back({1, 3}); }, 1000},
        {"a cut-off suffix", [](label::label& l) { l.set_cutoff_suffix("..."); }, one_line / 2},
        {"no wrapping", [](label::label& l) { l.set_wrap(false); }, one_line / 2},
        // What an input does while it waits: its next layout brings the text back.
        {"the batch emptied from outside", [](label::label& l) { l.text->set(std::string()); }, 1000},
    };
    for (const auto& c : cases) {
        auto l = fresh();
        // The reference gets its settings before its only layout, so it has nothing to reuse and
        // shows what a full layout gives.
        auto reference = label::create("", o);
        c.change(*l);
        l->changed = true;
        l->calculate_layout(c.width, 1000);
        // The label as a new one with the same settings lays it out.
        reference->set_raw_text(l->text_value());
        *reference->highlights() = *l->highlights();
        reference->set_wrap(l->wrap);
        reference->set_cutoff_suffix(l->cutoff_suffix);
        reference->calculate_layout(c.width, 1000);
        EXPECT_EQ(l->shown_text(), reference->shown_text()) << c.what;
        EXPECT_EQ(l->text->width(), reference->text->width()) << c.what;
        EXPECT_EQ(l->text->line_count(), reference->text->line_count()) << c.what;
        EXPECT_EQ(l->runs().size(), reference->runs().size()) << c.what;
        EXPECT_EQ(l->text->placed().size(), reference->text->placed().size()) << c.what;
    }
}

TEST_F(Label, InvalidScaleIsRefusedWithALogLine) {
    auto l = label::create("abc");
    // Laid out first so that changed is down; the check below then shows that a refused scale does
    // not raise it.
    l->calculate_layout(1000, 1000);
    LogCapture log;
    l->set_scale(0.01);
    EXPECT_NE(log.text().find("received invalid scale: \t0.01"), std::string::npos) << log.text();
    EXPECT_EQ(l->scale(), 1);
    EXPECT_FALSE(l->changed);
    EXPECT_EQ(l->current_font()->size(), 32);
}

TEST_F(Label, FontAtHalfScaleMeasuresSixteenPixels) {
    auto l = label::create("Hello");
    // The base size is 32, so a scale of 0.5 gives a 16 pixel font. The padding is scaled too: 8
    // on each side becomes 4, hence the 8 added to height and width below.
    l->set_scale(0.5);
    l->set_font(label::default_font_file);
    EXPECT_EQ(l->current_font()->size(), 16);
    auto [w, h] = l->calculate_layout(1000, 1000);
    const auto sixteen = label::cached_font(label::default_font_file, 16);
    EXPECT_EQ(l->current_font(), sixteen);
    EXPECT_EQ(h, sixteen->height() + 8);
    EXPECT_EQ(w, tb::line_width(sixteen, "Hello") + 8);
    // The cache shares fonts between labels.
    auto other = label::create("x");
    EXPECT_EQ(other->current_font(), label::cached_font(label::default_font_file, 32));
}

TEST_F(Label, MissingFontFileIsAnError) {
    label::options o;
    o.font_file = "assets/font/none.ttf";
    // The error already comes from create, so a label with no usable font does not get as far as a
    // layout.
    EXPECT_THROW(label::create("x", o), qv::platform::font::Error);
}

class LabelDraw : public ElementsDrawTest {};

TEST_F(LabelDraw, GlyphInTheTextColour) {
    auto l = label::create("H");
    l->calculate_layout(200, 200);
    frame(*l);
    // lit counts pixels of full white and other counts pixels with a tint. The grey pixels of
    // smoothed edges fall in neither.
    int lit = 0, other = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            auto p = at(x, y);
            if (p == std::array<int, 3>{255, 255, 255}) ++lit;
            else if (p[0] != p[1] || p[1] != p[2]) ++other;
        }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(other, 0);
    // Nothing inside the padding.
    for (int x = 0; x < 60; ++x) EXPECT_EQ(at(x, 2), (std::array<int, 3>{0, 0, 0}));
}

// Every label is laid out before the first is drawn, so the glyphs of all of them reach the pages
// at that first draw; each still shows its own.
TEST_F(LabelDraw, GlyphsOfLabelsLaidOutTogetherAllShow) {
    auto top = label::create("H");
    auto bottom = label::create("W");
    qv::ui::layout::flex::options col;
    col.direction = "column";
    auto list = qv::ui::layout::flex::create({top, bottom}, col);
    list->calculate_layout(200, 200);
    // Counts bright pixels from row y0 up to, but not including, y1. In the column the second
    // label's rows begin at the first one's height, which is how the two are told apart.
    auto lit = [&](double y0, double y1) {
        int n = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
            for (int x = 0; x < 60; ++x) n += at(x, y)[0] > 128;
        return n;
    };
    frame(*list);
    const int w_lit = lit(top->height, top->height + bottom->height);
    EXPECT_GT(lit(0, top->height), 20);
    EXPECT_GT(w_lit, 20);
    // A glyph first laid out between two frames shows in the next.
    bottom->set_text("Wi");
    frame(*list);
    EXPECT_GT(lit(top->height, top->height + bottom->height), w_lit);
}

}  // namespace
