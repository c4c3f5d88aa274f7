// Icons by name from the shipped icon font, names shown as text when no map has them, the
// input table against the platform's key names, and the capture of a binding with the
// platform's fake input state: hold and release, digits, the two buttons, mirrored touch ids.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "ui.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/icon.hpp"
#include "ui/elements/input.hpp"
#include "ui/keyboard_navigation.hpp"

namespace {

using namespace qv::test::ui;
namespace icon = qv::ui::elements::icon;
namespace input = qv::ui::elements::input;
namespace label = qv::ui::elements::label;
namespace pin = qv::platform::input;
using qv::platform::Value;

class Icon : public ElementsTest {};

// Each name has to be found by the lookup and by a built icon. A name lost from the map would
// raise no error in the program: the icon would just show the name as text in the label font.
TEST_F(Icon, EveryIconTheProgramAsksForResolves) {
    for (const char* name : {"gear", "download", "x-lg", "plus-lg", "trash", "list", "chevron-left", "chevron-right",
                             "hexagon", "stack", "volume-up", "display", "controller", "square-half"}) {
        auto g = icon::map_with_font(name);
        ASSERT_TRUE(g) << name;
        EXPECT_EQ(g->font_file, "assets/font/bootstrap-icons.ttf");
        // A glyph's bytes must be valid UTF-8 already, because the label's repair would turn a bad
        // sequence into separate Latin-1 characters.
        EXPECT_EQ(label::fix_utf8(g->bytes), g->bytes) << name;
        auto i = icon::create(name);
        i->calculate_layout(500, 500);
        EXPECT_EQ(i->font_file(), "assets/font/bootstrap-icons.ttf");
        EXPECT_GT(i->text->width(), 0) << name;
    }
}

TEST_F(Icon, UnknownNameShowsAsTextInTheLabelFont) {
    auto i = icon::create("no-such-icon");
    EXPECT_EQ(*i->raw_text(), "no-such-icon");
    EXPECT_EQ(i->font_file(), label::default_font_file);
    // The input-prompt font is not shipped: its names are text too.
    EXPECT_TRUE(icon::input_font_map().glyphs.empty());
    EXPECT_FALSE(icon::map_with_font("Key A"));

    // Text and font have to change together, in both directions: a glyph's bytes in the label
    // font, or a plain name in the icon font, would show the wrong characters.
    i->set("gear");
    EXPECT_EQ(i->font_file(), "assets/font/bootstrap-icons.ttf");
    EXPECT_EQ(*i->raw_text(), icon::map_with_font("gear")->bytes);
    i->set("Arrow Up");
    EXPECT_EQ(i->font_file(), label::default_font_file);
    EXPECT_EQ(*i->raw_text(), "Arrow Up");
    EXPECT_TRUE(i->changed);
}

// An input-prompt font put beside the program's (the save directory comes first).
class PromptFont : public ElementsTest {
protected:
    void SetUp() override {
        ElementsTest::SetUp();
        qv::platform::fs::create_directory("assets/font");
        // A copy of the label font is enough, since the file only has to load. The map is left to
        // the tests, which write it before their first lookup.
        qv::platform::fs::write("assets/font/promptfont.ttf", qv::platform::fs::read(label::default_font_file));
    }
    // Takes the files away again, since the Icon tests count on there being no prompt font.
    void TearDown() override {
        qv::platform::fs::remove("assets/font/promptfont.json");
        qv::platform::fs::remove("assets/font/promptfont.ttf");
    }
};

TEST_F(PromptFont, SecondMapServesWhatTheFirstLacks) {
    // The values are hex: 41 gives the byte "A", and 42 would give "B" if the first map did not
    // already answer for "gear". The lone digit 4 gives no glyph, without spoiling its neighbours.
    qv::platform::fs::write("assets/font/promptfont.json", R"({"Key A": "41", "gear": "42", "bad": "4"})");
    auto a = icon::map_with_font("Key A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes, "A");
    EXPECT_EQ(a->font_file, "assets/font/promptfont.ttf");
    EXPECT_EQ(icon::map_with_font("gear")->font_file, "assets/font/bootstrap-icons.ttf");  // the first map wins
    EXPECT_FALSE(icon::map_with_font("bad"));
    auto i = icon::create("Key A");
    EXPECT_EQ(*i->raw_text(), "A");
    EXPECT_EQ(i->font_file(), "assets/font/promptfont.ttf");
}

TEST_F(PromptFont, BrokenMapCountsAsEmptyWithOneLogLine) {
    namespace fs = qv::platform::fs;
    std::string text;
    {
        LogCapture log;  // logs under another identity, so the files go to its save directory
        fs::create_directory("assets/font");
        fs::write("assets/font/promptfont.ttf", fs::read(label::default_font_file));
        fs::write("assets/font/promptfont.json", "{\"Key A\": ");
        EXPECT_FALSE(icon::map_with_font("Key A"));
        // Removed inside the block, while the paths still lead to the capture's save directory;
        // TearDown runs later and clears the fixture's own.
        fs::remove("assets/font/promptfont.json");
        fs::remove("assets/font/promptfont.ttf");
        text = log.text();
    }
    EXPECT_NE(text.find("Invalid icon map\tassets/font/promptfont.json"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Two different names miss, so a single line means that the font's absence is reported once, not
// per lookup or per name.
TEST_F(Icon, MissingFontLogsOnce) {
    LogCapture log;
    EXPECT_FALSE(icon::map_with_font("Key B"));
    EXPECT_FALSE(icon::map_with_font("Key C"));
    const std::string text = log.text();
    EXPECT_NE(text.find("No icon font\tassets/font/promptfont.ttf"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(InputTable, EveryKeyboardIdIsAPlatformKeyName) {
    const auto& keys = input::icon_mappings("keyboard");
    EXPECT_EQ(keys.size(), 146u);
    std::set<std::string> seen;
    for (const auto& [id, name] : keys) {
        // Digit ids are stored as numbers, the others as strings. The platform knows keys by
        // string, so 7 becomes "7" here, and a string "7" beside the number 7 would show up below
        // as a duplicate.
        const std::string key = id.is_number() ? std::to_string(static_cast<int>(id.as_number())) : id.as_string();
        EXPECT_TRUE(pin::key_code(key)) << key;
        EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
    }
    EXPECT_EQ(input::icon_mappings("mouse").size(), 5u);
    EXPECT_EQ(input::icon_mappings("touch").size(), 2u);
    // A scheme without a table gives an empty list, not an error.
    EXPECT_TRUE(input::icon_mappings("gamepad").empty());
}

class Input : public ElementsTest {
protected:
    // The held keys, buttons and touches as the platform would report them. A test changes them by
    // hand before it sends the matching event.
    pin::FakeState* fake = nullptr;
    std::vector<Value> changes;
    void SetUp() override {
        ElementsTest::SetUp();
        fake = &pin::install_fake();
        // Both sources of the window size have to agree, so that a position means the same to
        // either: x 700 lies in the right half, (400, 300) in the middle.
        fake->window_width = 800;
        fake->window_height = 600;
        qv::ui::Environment env;
        env.is_running = [] { return false; };
        env.window_size = [] { return std::make_pair(800.0, 600.0); };
        qv::ui::set_environment(env);
    }
    void TearDown() override { pin::remove_fake(); }
    input::InputPtr make(const std::string& scheme, const Value& id) {
        input::options o;
        o.change_handler = [this](const Value& v) { changes.push_back(v); };
        auto e = input::create(scheme, id, o);
        e->calculate_layout(500, 500);
        return e;
    }
    // An event as the UI routes it: the extra element sees it first.
    void event(const std::string& name, const nd::Args& args = {}) { qv::ui::process_event(name, args); }
};

TEST_F(Input, ShowsTheIdsName) {
    struct Case {
        const char* scheme;
        Value id;
        std::string text;
    };
    // No prompt font is present, so the table's names themselves appear as text. An id that the
    // table lacks, such as "unknown-key", is shown as it is.
    const Case cases[] = {
        {"keyboard", Value("kp5"), "kp5"},          {"keyboard", Value("right"), "Arrow Right"},
        {"keyboard", Value(7), "Key 7"},            {"keyboard", Value("a"), "Key A"},
        {"keyboard", Value("unknown-key"), "unknown-key"}, {"mouse", Value(3), "Mouse Button 3"},
    };
    for (const auto& c : cases) {
        auto e = make(c.scheme, c.id);
        EXPECT_EQ(*e->raw_text(), c.text) << c.text;
        EXPECT_FALSE(e->mirror);
    }
}

TEST_F(Input, TouchRightIsFlippedInPlaceAndRebindingUnflips) {
    auto left = make("touch", Value("left"));
    auto right = make("touch", Value("right"));
    EXPECT_FALSE(left->mirror);
    EXPECT_TRUE(right->mirror);
    EXPECT_EQ(*right->raw_text(), *left->raw_text());
    EXPECT_EQ(*left->raw_text(), icon::map_with_font("square-half")->bytes);
    EXPECT_EQ(right->width, left->width);
    // The flipped rectangle is the same rectangle.
    auto [x0, y0] = right->transform.transformPoint(0, 0);
    // The flip maps x to width - x and keeps y: (0, 0) goes to (width, 0) and (width, height) to
    // (0, height). Without the shift by the width the glyph would land to the left of its own box.
    auto [x1, y1] = right->transform.transformPoint(right->width, right->height);
    EXPECT_EQ(x0, right->width);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, right->height);
    EXPECT_TRUE(left->transform.is_identity());

    right->set_icon(Value("left"));
    right->calculate_layout(400, 400);
    EXPECT_FALSE(right->mirror);
    EXPECT_EQ(right->transform.transformPoint(0, 0), (std::pair<double, double>{0, 0}));
    left->set_icon(Value("right"));
    left->calculate_layout(400, 400);
    EXPECT_TRUE(left->mirror);
    EXPECT_EQ(left->transform.transformPoint(0, 0).first, left->width);
    // One report for each set_icon. The ids given at creation are not reported, or the list would
    // hold four values.
    EXPECT_EQ(changes, (std::vector<Value>{Value("left"), Value("right")}));
}

TEST_F(Input, HoldingAKeyCapturesItAtTheRelease) {
    auto e = make("keyboard", Value("a"));
    // The capture has two stages. waiting lasts until something is pressed; waiting_for_release
    // then holds the pressed id until it is let go, and only at that point is the change reported
    // and the promise settled.
    auto p = e->wait_for_input();
    EXPECT_TRUE(e->waiting);
    EXPECT_EQ(qv::ui::get_extra_element(), e);
    EXPECT_EQ(*input::input_overlay().prompt_text->raw_text(), "Press a key");
    EXPECT_EQ(qv::ui::keyboard_navigation::get_screen(), input::input_overlay().layout);
    EXPECT_EQ(e->text->width(), 0);  // the glyph is hidden

    event("mousemoved", {Value(1), Value(1), Value(0), Value(0)});  // nothing held yet
    EXPECT_TRUE(e->waiting);
    fake->keys.insert("k");
    event("keypressed", {Value("k")});
    EXPECT_FALSE(e->waiting);
    EXPECT_EQ(e->waiting_for_release, Value("k"));
    // Held for a while: the prompt stays open.
    for (int i = 0; i < 5; ++i) event("customkeyrepeat", {Value("ui_click")});
    // k is still down, so the ui_click repeats must neither settle the promise nor press a button
    // of the overlay. If the prompt closed at the press, the held key would go on to act on the
    // screen behind it.
    EXPECT_FALSE(p.executed());
    EXPECT_EQ(qv::ui::keyboard_navigation::get_screen(), input::input_overlay().layout);
    fake->keys.erase("k");
    event("keyreleased", {Value("k")});
    ASSERT_TRUE(p.executed());
    // A captured key settles the promise with no values, while the two buttons settle it with
    // their name; that is how a caller tells the outcomes apart.
    EXPECT_TRUE(p.result().empty());
    EXPECT_FALSE(e->waiting_for_release);
    EXPECT_EQ(changes, (std::vector<Value>{Value("k")}));
    EXPECT_EQ(*e->raw_text(), "Key K");
    EXPECT_NE(qv::ui::keyboard_navigation::get_screen(), input::input_overlay().layout);
    // The next event clears the registration and goes its normal way.
    EXPECT_EQ(qv::ui::get_extra_element(), e);
    event("mousemoved", {Value(1), Value(1), Value(0), Value(0)});
    EXPECT_EQ(qv::ui::get_extra_element(), nullptr);
}

// The event names the key as the string "7", but the keyboard table has the number 7. Without the
// conversion the id would not be found there, and the text would be "7" instead of "Key 7".
TEST_F(Input, DigitIsCapturedAsANumber) {
    auto e = make("keyboard", Value("a"));
    auto p = e->wait_for_input();
    fake->keys.insert("7");
    event("keypressed", {Value("7")});
    fake->keys.clear();
    event("keyreleased", {Value("7")});
    ASSERT_TRUE(p.executed());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].is_number());
    EXPECT_EQ(changes[0], Value(7));
    EXPECT_EQ(*e->raw_text(), "Key 7");
}

TEST_F(Input, ButtonsEndTheCaptureAndTheOldGlyphReturns) {
    for (const char* which : {"remove", "cancel"}) {
        auto e = make("keyboard", Value("a"));
        auto p = e->wait_for_input();
        auto& overlay = input::input_overlay();
        EXPECT_EQ(e->text->width(), 0);
        auto button = std::string(which) == "remove" ? overlay.remove_button : overlay.cancel_button;
        button->click();
        ASSERT_TRUE(p.executed()) << which;
        ASSERT_EQ(p.result().size(), 1u);
        EXPECT_EQ(p.result()[0], Value(which));
        EXPECT_FALSE(e->waiting);
        // Neither button reports a change, not even "remove": the input still shows "Key A"
        // afterwards, and it is for the caller to act on the name in the result.
        EXPECT_TRUE(changes.empty());
        // Waiting emptied the drawn text, so the input has to ask for a layout, which brings the
        // glyph back.
        EXPECT_TRUE(e->changed);
        e->calculate_layout(500, 500);
        EXPECT_EQ(*e->raw_text(), "Key A");
        EXPECT_GT(e->text->width(), 0);
    }
}

// The press lands in the middle of the window, over the overlay, yet it has to become the binding.
// This works because the waiting input is the extra element and sees the event before the overlay
// does.
TEST_F(Input, MouseCaptureTakesTheButtonOverTheOverlay) {
    auto e = make("mouse", Value(1));
    auto p = e->wait_for_input();
    EXPECT_EQ(*input::input_overlay().prompt_text->raw_text(), "Press a mouse button");
    fake->buttons.insert(2);
    event("mousepressed", {Value(400), Value(300), Value(2)});
    fake->buttons.clear();
    event("mousereleased", {Value(400), Value(300), Value(2)});
    ASSERT_TRUE(p.executed());
    EXPECT_EQ(changes, (std::vector<Value>{Value(2)}));
    EXPECT_EQ(*e->raw_text(), "Mouse Button 2");
}

TEST_F(Input, TouchCaptureOfTheRightSideFlips) {
    auto e = make("touch", Value("left"));
    auto p = e->wait_for_input();
    // x 700 is past the middle of the 800 pixel window, which makes the captured id "right".
    fake->touches.push_back(pin::Touch{1, 700, 300});
    event("touchpressed", {Value(1), Value(700), Value(300)});
    fake->touches.clear();
    event("touchreleased", {Value(1), Value(700), Value(300)});
    ASSERT_TRUE(p.executed());
    EXPECT_EQ(changes, (std::vector<Value>{Value("right")}));
    e->calculate_layout(300, 300);
    EXPECT_TRUE(e->mirror);
    EXPECT_EQ(e->transform.transformPoint(0, 0).first, e->width);
}

}  // namespace
