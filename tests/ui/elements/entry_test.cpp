// The text entry: typing and deleting under a placeholder, the keys that are not consumed at
// the ends, byte-wise editing, the cursor kept in view, set_text's cursor rules, and the
// platform's text input following the selection.
#include <gtest/gtest.h>

#include "platform/text_batch.hpp"
#include "platform/window.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/entry.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/theme.hpp"

namespace {

using namespace qv::test::ui;
namespace entry = qv::ui::elements::entry;
namespace kn = qv::ui::keyboard_navigation;
using qv::platform::Value;

// Tests the text entry by sending it the events a keyboard would cause and reading back its text,
// cursor, label and scroller. Entries mostly come from the fixture's make, which lays them out,
// selects them and records what the change handler reports. Selection matters throughout: an
// unselected entry ignores typing, shows no cursor and leaves the platform's text input off. The
// return value of process_event tells whether a key was consumed or goes on to keyboard
// navigation.
nd::Args key(const char* k) { return {Value(k)}; }
nd::Args typed(const char* t) { return {Value(std::string(t))}; }

class Entry : public ElementsTest {
protected:
    // Texts passed to the change handler, in order; one entry per reported edit.
    std::vector<std::string> calls;
    // What the change handler returns. It is read at each call, so a test can switch it after the
    // entry exists.
    bool stop = false;
    // Replaces any change handler in the options with the recording one. The handler captures the
    // fixture, so it must not run after the test has ended. The entry is selected last, ready for
    // key events.
    entry::EntryPtr make(entry::options o = {}, double width = 400) {
        o.change_handler = [this](const std::string& t) {
            calls.push_back(t);
            return stop;
        };
        auto e = entry::create(o);
        e->calculate_layout(width, 100);
        kn::select_element(e);
        return e;
    }
};

TEST_F(Entry, TypingAndDeletingUnderAPlaceholder) {
    entry::options o;
    o.no_text_text = "Search";
    auto e = make(o);
    // While the text is empty the label shows the placeholder in the greyed-out colour; the
    // entry's own text does not contain it.
    EXPECT_EQ(*e->label->raw_text(), "Search");
    EXPECT_EQ(e->label->color, qv::ui::theme::get_color("greyed_out_text_color"));
    for (const char* c : {"a", "b", "c"}) EXPECT_TRUE(e->process_event("textinput", typed(c)));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "ab", "abc"}));
    EXPECT_EQ(e->cursor_pos, 3u);
    EXPECT_EQ(*e->label->raw_text(), "abc");
    EXPECT_EQ(e->label->color, qv::ui::theme::get_color("text_color"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(e->process_event("customkeydown", key("ui_backspace")));
    // Backspace reports the shortened text each time, down to the empty string.
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "ab", "abc", "ab", "a", ""}));
    EXPECT_EQ(*e->label->raw_text(), "Search");
    EXPECT_EQ(e->label->color, qv::ui::theme::get_color("greyed_out_text_color"));
    EXPECT_EQ(e->cursor_pos, 0u);
    // The cursor stands at the start of the text, not behind the placeholder the label is showing.
    EXPECT_EQ(e->cursor_pixel_pos, 0);
    // Nothing left to delete: the key goes on to keyboard navigation.
    EXPECT_FALSE(e->process_event("customkeydown", key("ui_backspace")));
    // The refused backspace made no report: still three insertions and three deletions.
    EXPECT_EQ(calls.size(), 6u);
}

TEST_F(Entry, KeysAtTheEndsAreNotConsumed) {
    entry::options o;
    o.initial_text = "ab";
    auto e = make(o);
    EXPECT_TRUE(calls.empty());  // the initial text is not an edit
    struct Step {
        const char* key;
        bool consumed;
        std::size_t cursor;
    };
    // The cursor starts at 0 in front of "ab". Left and right are consumed only when the cursor
    // moves: at 0 left is passed on, at 2 right is. Up and down are always passed on in a
    // single-line text.
    const Step steps[] = {
        {"ui_left", false, 0}, {"ui_right", true, 1}, {"ui_right", true, 2}, {"ui_right", false, 2},
        {"ui_up", false, 2},   {"ui_down", false, 2}, {"ui_left", true, 1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(e->process_event("customkeyrepeat", key(s.key)), s.consumed) << s.key;
        EXPECT_EQ(e->cursor_pos, s.cursor) << s.key;
    }
    // Not selected: nothing is taken.
    kn::deselect_element(e);
    EXPECT_FALSE(e->process_event("textinput", typed("x")));
    EXPECT_EQ(e->text, "ab");
}

TEST_F(Entry, DeleteIsConsumedOnlyWhenTheHandlerSaysSo) {
    entry::options o;
    o.initial_text = "abc";
    auto e = make(o);
    e->cursor_pos = 1;
    // Deletes the byte behind the cursor, so "abc" becomes "ac" and the cursor stays at 1. The
    // edit happens although the call returns false, because the result is the handler's.
    EXPECT_FALSE(e->process_event("customkeydown", key("ui_delete")));
    EXPECT_EQ(e->text, "ac");
    EXPECT_EQ(e->cursor_pos, 1u);
    stop = true;
    EXPECT_TRUE(e->process_event("customkeydown", key("ui_delete")));
    EXPECT_EQ(e->text, "a");
    // At the end nothing is removed and nothing reported.
    EXPECT_FALSE(e->process_event("customkeydown", key("ui_delete")));
    EXPECT_EQ(calls, (std::vector<std::string>{"ac", "a"}));
}

TEST_F(Entry, EditingIsByBytes) {
    auto e = make();
    // These two bytes are one character in UTF-8, yet the cursor advances by 2 and a single step
    // left lands between them.
    e->process_event("textinput", typed("\xC3\xA9"));
    EXPECT_EQ(e->cursor_pos, 2u);
    e->process_event("customkeydown", key("ui_left"));
    EXPECT_EQ(e->cursor_pos, 1u);
    e->process_event("customkeydown", key("ui_backspace"));
    // Backspace removed only the first byte; the one left over is not valid UTF-8 by itself.
    EXPECT_EQ(e->text, "\xA9");
    EXPECT_EQ(e->cursor_pos, 0u);
    // The label shows the repaired text; the owner gets the bytes.
    EXPECT_EQ(calls.back(), "\xA9");
    e->calculate_layout(400, 100);
    // The stray byte is shown as the code point of the same value, U+00A9, which takes two bytes
    // in UTF-8.
    EXPECT_EQ(e->label->shown_text(), "\xC2\xA9");
}

TEST_F(Entry, LongTextScrollsTheCursorIntoView) {
    auto e = make({}, 120);
    for (int i = 0; i < 30; ++i) e->process_event("textinput", typed("w"));
    // If the text fitted, the scroll checks below would have nothing to measure.
    ASSERT_TRUE(e->scroller->scrollable);
    const double view = e->scroller->width;
    // The view should keep 20 pixels on either side of the cursor, a stretch of 40 that begins
    // here.
    const double from = e->label->padding() + e->cursor_pixel_pos - 20;
    EXPECT_EQ(e->cursor_pixel_pos, qv::platform::text_batch::line_width(e->label->current_font(), e->text));
    EXPECT_GT(e->scroller->scroll_target, 0);
    EXPECT_LE(e->scroller->scroll_target, from);
    // With the cursor at the end of the text, the right margin may reach past the content, so the
    // content's end is enough.
    EXPECT_GE(e->scroller->scroll_target + view, std::min(from + 40, e->scroller->content_length));
    // Back at the start the view follows.
    for (int i = 0; i < 30; ++i) e->process_event("customkeydown", key("ui_left"));
    // Here the wanted start would be negative, 20 pixels left of the first character, and the
    // target stops at 0.
    EXPECT_EQ(e->scroller->scroll_target, 0);
}

TEST_F(Entry, SetTextAndTheCursor) {
    struct Case {
        std::optional<std::string> placeholder;
        std::size_t cursor_after;
    };
    for (const Case& c : {Case{"Type a name", 0}, Case{std::nullopt, 3}}) {
        // The fixture's list outlives each round, so the "x" reported in the first case has to go.
        calls.clear();
        entry::options o;
        o.no_text_text = c.placeholder;
        o.initial_text = "abc";
        auto e = make(o);
        e->process_event("customkeydown", key("ui_right"));
        e->process_event("customkeydown", key("ui_right"));
        e->process_event("customkeydown", key("ui_right"));
        e->set_text("");
        // Emptying the text puts the cursor back to 0 only when there is a placeholder; without
        // one it stays at 3. Either way set_text does not call the change handler.
        EXPECT_EQ(e->cursor_pos, c.cursor_after);
        EXPECT_TRUE(calls.empty());
        // The next edit clamps it.
        e->process_event("textinput", typed("x"));
        EXPECT_EQ(e->text, "x");
        // From 3 the cursor is brought back to 0, the end of the empty text, before "x" moves it
        // to 1.
        EXPECT_EQ(e->cursor_pos, 1u);
    }
}

TEST_F(Entry, ExpandFillsTheWidth) {
    entry::options o;
    o.expand = true;
    auto e = entry::create(o);
    auto [w, h] = e->calculate_layout(300, 100);
    EXPECT_EQ(w, 300);
    // The entry fills the width by itself and does not ask its parent to stretch it.
    EXPECT_EQ(e->flex_expand, 0);
    EXPECT_EQ(e->scroller->last_available_width, e->scroller->width);
}

class EntryWindow : public ElementsTest {
protected:
    void SetUp() override {
        ElementsTest::SetUp();
        qv::platform::window::use_offscreen_driver();
        // Skipping in SetUp keeps the test body from running, so it can rely on the window being
        // there.
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no window";
    }
};

TEST_F(EntryWindow, TextInputFollowsTheSelection) {
    namespace window = qv::platform::window;
    auto a = entry::create();
    auto b = entry::create();
    // Text input is a setting of the window rather than of an entry, so the test begins from a
    // known state.
    window::set_text_input(false);
    EXPECT_FALSE(window::text_input_active());
    kn::select_element(a);
    EXPECT_TRUE(window::text_input_active());
    kn::select_element(b);  // a is deselected first
    // The order counts: were a deselected after b was selected, it would switch off the input b
    // had just turned on.
    EXPECT_TRUE(window::text_input_active());
    kn::deselect_element(b);
    EXPECT_FALSE(window::text_input_active());
}

}  // namespace

namespace {

// Gets the 200 × 200 canvas and the pixel reading from its base; skipped without a GL context.
class EntryDraw : public qv::test::ui::ElementsDrawTest {};

TEST_F(EntryDraw, CursorBarOnlyWhileSelected) {
    entry::options o;
    o.initial_text = "ab";
    auto e = entry::create(o);
    e->calculate_layout(200, 100);
    kn::select_element(e);
    e->process_event("customkeydown", key("ui_right"));
    e->process_event("customkeydown", key("ui_right"));
    ASSERT_EQ(e->cursor_pos, 2u);
    // The label's inner area starts 16 pixels in (box and label padding).
    const int x = 16 + static_cast<int>(e->cursor_pixel_pos), y = 16 + static_cast<int>(e->label->height / 2) - 8;
    frame(*e);
    EXPECT_EQ(at(x, y), (std::array<int, 3>{255, 255, 255}));
    kn::deselect_element(e);
    // The pixels are a copy made by frame, so the entry must be drawn again before the bar can be
    // seen to be gone.
    frame(*e);
    EXPECT_NE(at(x, y), (std::array<int, 3>{255, 255, 255}));
}

}  // namespace
