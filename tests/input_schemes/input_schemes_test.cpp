/*
 * Checks the keyboard, mouse and touch schemes against a fake platform input state: the ids each
 * input gets by default, how ids turn into key names, and when a scheme reports an id as held. The
 * fixture opens a context scope, installs the fake and gives it a window size. The device tests
 * then write held keys, buttons or touches into the fake and query the scheme objects, which see
 * such changes at once. The last test leaves the devices aside and covers how a binding list is
 * sorted by scheme and parsed back.
 */
#include <gtest/gtest.h>

#include <optional>

#include "context.hpp"
#include "input_schemes.hpp"
#include "input_schemes/keyboard.hpp"
#include "input_schemes/mouse.hpp"
#include "input_schemes/touch.hpp"
#include "platform/input.hpp"

namespace schemes = qv::input_schemes;
using qv::platform::Value;

namespace {

class InputSchemes : public ::testing::Test {
protected:
    void SetUp() override {
        scope_.emplace(context_);
        fake_ = &qv::platform::input::install_fake();
        // The touch test depends on this width: its middle is x = 400, so 100 lies on the left and
        // 700 on the right.
        fake_->window_width = 800;
        fake_->window_height = 600;
    }
    void TearDown() override { scope_.reset(); }

    // The id is the number of touches already present, so they run 0, 1, 2 and stay distinct as
    // long as the list is appended to or cleared as a whole.
    void touch(double x, double y = 300) { fake_->touches.push_back({static_cast<std::int64_t>(fake_->touches.size()), x, y}); }

    // Borrowed from install_fake and null until SetUp has run; the fixture does not delete it.
    qv::platform::input::FakeState* fake_ = nullptr;

private:
    // Declared before scope_, because members are destroyed in reverse order and the scope is
    // built on this context.
    qv::Context context_;
    std::optional<qv::Context::Scope> scope_;
};

}  // namespace

TEST_F(InputSchemes, DefaultIdTable) {
    // An empty list means that the scheme has no default for that input; the ui_ inputs, for
    // example, have keyboard ids alone.
    struct Row {
        const char* input;
        std::vector<Value> keyboard, mouse, touch;
    };
    const Row rows[] = {
        {"focus", {Value("lshift"), Value("rshift")}, {}, {}},
        {"right", {Value("right"), Value("d")}, {Value(2)}, {Value("right")}},
        {"left", {Value("left"), Value("a")}, {Value(1)}, {Value("left")}},
        {"swap", {Value("space")}, {Value(3)}, {}},
        {"exit", {Value("escape")}, {}, {}},
        {"restart", {Value("up")}, {}, {}},
        {"ui_backspace", {Value("backspace")}, {}, {}},
        {"ui_delete", {Value("delete")}, {}, {}},
        {"ui_up", {Value("up")}, {}, {}},
        {"ui_down", {Value("down")}, {}, {}},
        {"ui_left", {Value("left")}, {}, {}},
        {"ui_right", {Value("right")}, {}, {}},
        {"ui_click", {Value("return"), Value("space")}, {}, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(schemes::get("keyboard")->defaults_of(r.input), r.keyboard) << r.input;
        EXPECT_EQ(schemes::get("mouse")->defaults_of(r.input), r.mouse) << r.input;
        EXPECT_EQ(schemes::get("touch")->defaults_of(r.input), r.touch) << r.input;
    }
    // A fatal check, so that the indexing below cannot run past a shorter list.
    ASSERT_EQ(schemes::all().size(), 3u);
    EXPECT_EQ(schemes::all()[0].name, "keyboard");
    EXPECT_EQ(schemes::all()[1].name, "mouse");
    EXPECT_EQ(schemes::all()[2].name, "touch");
    // An unknown scheme name gives a null pointer, not an error, so a caller has to check before
    // dereferencing.
    EXPECT_EQ(schemes::get("gamepad"), nullptr);
    // Keyboard order of the inputs.
    EXPECT_EQ(schemes::keyboard::defaults().front().first, "focus");
    EXPECT_EQ(schemes::keyboard::defaults().back().first, "ui_click");
}

TEST_F(InputSchemes, KeyNames) {
    EXPECT_EQ(schemes::key_name("keyboard", Value("lshift")), "keyboard_lshift");
    EXPECT_EQ(schemes::key_name("mouse", Value(1)), "mouse_1");
    EXPECT_EQ(schemes::key_name("touch", Value("left")), "touch_left");
    EXPECT_EQ(schemes::key_name("keyboard", Value(7)), "keyboard_7");
    // A one-digit key name becomes a number while kp7 stays text. The check with "0" runs both
    // conversions in a row: "0" to 0, then 0 to keyboard_0.
    EXPECT_EQ(schemes::keyboard::id_for_key("7"), Value(7));
    EXPECT_EQ(schemes::keyboard::id_for_key("kp7"), Value("kp7"));
    EXPECT_EQ(schemes::key_name("keyboard", schemes::keyboard::id_for_key("0")), "keyboard_0");
}

TEST_F(InputSchemes, KeyboardReadsKeysByName) {
    fake_->keys = {"lshift", "kp5", "7"};
    const auto& kb = *schemes::get("keyboard");
    EXPECT_TRUE(kb.is_down(Value("lshift")));
    EXPECT_TRUE(kb.is_down(Value("kp5")));
    EXPECT_FALSE(kb.is_down(Value("rshift")));
    EXPECT_TRUE(kb.is_down(Value(7)));  // digit keys by number
    EXPECT_TRUE(kb.is_down(Value("7")));
    // The keypad key kp5 is held, but the number 5 stands for the key named "5", so the two do not
    // match.
    EXPECT_FALSE(kb.is_down(Value(5)));
    // A fraction or a boolean names no key and reads as up instead of raising an error.
    EXPECT_FALSE(kb.is_down(Value(7.5)));
    EXPECT_FALSE(kb.is_down(Value(true)));
}

TEST_F(InputSchemes, MouseIsUpWhileTouchedOrAButtonIsHeld) {
    fake_->buttons = {1, 3};
    const auto& mouse = *schemes::get("mouse");
    EXPECT_TRUE(mouse.is_down(Value(1)));
    EXPECT_FALSE(mouse.is_down(Value(2)));
    EXPECT_TRUE(mouse.is_down(Value(3)));
    // Button ids are numbers; a text id does not match even when its digits do.
    EXPECT_FALSE(mouse.is_down(Value("1")));

    // Button 1 stays in the fake's list throughout, so the answers below change only through the
    // touch and the on-screen controls.
    touch(100);
    EXPECT_FALSE(mouse.is_down(Value(1)));
    fake_->touches.clear();

    double held = 1;
    // The first callback is asked again on each query, so setting held to 0 later changes the
    // answer without installing new controls. It refers to a local variable and must not be called
    // once the test body has ended.
    schemes::set_screen_controls({[&] { return held; }, nullptr});
    EXPECT_FALSE(mouse.is_down(Value(1)));
    held = 0;
    EXPECT_TRUE(mouse.is_down(Value(1)));
}

TEST_F(InputSchemes, TouchSidesByWindowHalf) {
    const auto& t = *schemes::get("touch");
    EXPECT_FALSE(t.is_down(Value("left")));
    EXPECT_FALSE(t.is_down(Value("right")));

    touch(400);  // exactly on the middle: both sides
    EXPECT_TRUE(t.is_down(Value("left")));
    EXPECT_TRUE(t.is_down(Value("right")));

    fake_->touches.clear();
    touch(100);
    EXPECT_TRUE(t.is_down(Value("left")));
    EXPECT_FALSE(t.is_down(Value("right")));
    // An unknown side name and a numeric id are both simply up, although a touch is present.
    EXPECT_FALSE(t.is_down(Value("middle")));
    EXPECT_FALSE(t.is_down(Value(1)));

    // A touch on an on-screen button counts for neither side; another one still does.
    schemes::set_screen_controls({nullptr, [](double x, double) { return x < 200; }});
    // The touch at x = 100 is still there, but the second callback claims whatever lies below 200,
    // so the left side goes up.
    EXPECT_FALSE(t.is_down(Value("left")));
    touch(700);
    EXPECT_FALSE(t.is_down(Value("left")));
    EXPECT_TRUE(t.is_down(Value("right")));
}

TEST_F(InputSchemes, BindingsAreOrderedBySchemeAndReadBack) {
    // Known schemes come first in the order keyboard, mouse, touch; unknown ones follow by name,
    // so axis precedes gamepad although it was listed later. Entries of one scheme keep their
    // relative order, as keyboard a and b show.
    Value list = schemes::to_value({{"touch", {Value("left")}},
                                    {"gamepad", {Value("a")}},
                                    {"keyboard", {Value("a")}},
                                    {"mouse", {Value(1)}},
                                    {"keyboard", {Value("b")}},
                                    {"axis", {Value("x")}}});
    std::vector<schemes::InputBinding> out;
    ASSERT_TRUE(schemes::from_value(schemes::ordered(list), out));
    std::vector<std::string> order;
    for (const auto& b : out) order.push_back(b.scheme + ":" + schemes::id_text(b.ids[0]));
    EXPECT_EQ(order, (std::vector<std::string>{"keyboard:a", "keyboard:b", "mouse:1", "touch:left", "axis:x",
                                               "gamepad:a"}));
    // The original list is untouched.
    ASSERT_TRUE(schemes::from_value(list, out));
    // The vector still held the sorted entries from the first call, with keyboard in front.
    // Finding touch here shows that from_value replaces the contents and does not append.
    EXPECT_EQ(out[0].scheme, "touch");

    // Text, a number and an empty table need only pass through without an exception; the results
    // are ignored.
    for (const Value& bad : {Value("d"), Value(3), Value::table()}) (void)schemes::ordered(bad);
    // A list with one entry that is an empty table: without a scheme the entry cannot be parsed,
    // and from_value returns false.
    Value no_scheme = Value::table();
    no_scheme.as_table().push_back(Value::table());
    EXPECT_FALSE(schemes::from_value(no_scheme, out));
    EXPECT_FALSE(schemes::from_value(Value("d"), out));
    EXPECT_TRUE(schemes::from_value(Value::table(), out));  // an empty list binds nothing
    EXPECT_TRUE(out.empty());
}
