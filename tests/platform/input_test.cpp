/*
 * Checks the translation of key names and mouse buttons between the window system and the program,
 * and what the input queries answer when no window exists. The first two tests call plain
 * mappings; the last needs a context in scope and swaps a fake input source in and out.
 */
#include <gtest/gtest.h>

#include "context.hpp"
#include "platform/input.hpp"

namespace input = qv::platform::input;

TEST(PlatformInput, KeyNamesMapBothWays) {
    // The last name is a letter outside ASCII, written as its two UTF-8 bytes.
    const char* names[] = {"a", "z", "0", "9", "space", "return", "escape", "backspace", "delete", "tab",
                           "lshift", "rshift", "lctrl", "ralt", "up", "down", "left", "right", "kp0", "kp5",
                           "kpenter", "kp.", "f1", "f12", "home", "pageup", ",", "/", "[", "\xc3\xa9"};
    for (const char* n : names) {
        auto code = input::key_code(n);
        ASSERT_TRUE(code.has_value()) << n;
        EXPECT_EQ(input::key_name(*code), n);
    }
    EXPECT_EQ(input::key_code("A"), std::nullopt);  // letters are named in lower case
    EXPECT_EQ(input::key_code("nosuchkey"), std::nullopt);
    EXPECT_EQ(input::key_code(""), std::nullopt);
    EXPECT_EQ(input::key_name(0), "unknown");
    EXPECT_EQ(input::key_name('a'), "a");
    EXPECT_EQ(input::key_name('\r'), "return");
}

TEST(PlatformInput, MouseButtonNumbers) {
    // The window system numbers left, middle, right as 1, 2, 3; the program as 1, 3, 2.
    EXPECT_EQ(input::mouse_button_number(1), 1);
    EXPECT_EQ(input::mouse_button_number(2), 3);
    EXPECT_EQ(input::mouse_button_number(3), 2);
    EXPECT_EQ(input::mouse_button_number(4), 4);
    EXPECT_EQ(input::mouse_button_number(5), 5);
    // Buttons 4 and 5 keep their numbers; 9 has no counterpart and gives 0.
    EXPECT_EQ(input::mouse_button_number(9), 0);
}

TEST(PlatformInput, WithoutAWindowNothingIsHeld) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    EXPECT_FALSE(input::is_key_down("a"));
    EXPECT_FALSE(input::is_mouse_down(1));
    EXPECT_TRUE(input::touches().empty());
    EXPECT_EQ(input::window_width(), 0);

    // The fake answers the queries until it is removed. The final check shows that its held key
    // does not outlive it.
    auto& fake = input::install_fake();
    fake.keys.insert("a");
    EXPECT_TRUE(input::is_key_down("a"));
    input::remove_fake();
    EXPECT_FALSE(input::is_key_down("a"));
}
