// Keyboard, mouse and touch state as the program names it: keys by name ("a", "1", "space",
// "return", "lshift", "kp5", "up", ...), mouse buttons by number (1 primary, 2 secondary,
// 3 middle, 4 and 5 the side buttons), touches by position in window pixels. Reads the window
// system's live state; a thread can install a fake state instead (tests run without a window).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::input {

// The program's name of a window-system key code ("unknown" for a code without a name).
std::string key_name(std::int32_t keycode);
// The key code of a name, none when no key has that name.
std::optional<std::int32_t> key_code(std::string_view name);
// The program's number of a window-system mouse button (0 when it has none).
int mouse_button_number(std::uint8_t button);

struct Touch {
    std::int64_t id;
    double x;  // window pixels
    double y;
};

bool is_key_down(std::string_view name);
bool is_mouse_down(int button);
// Every active touch, in the order the window system lists them.
std::vector<Touch> touches();
// Size of the program's window in pixels; 0 when there is none.
int window_width();
int window_height();

// A state that replaces the live one in the calling thread until removed.
struct FakeState {
    std::set<std::string> keys;
    std::set<int> buttons;
    std::vector<Touch> touches;
    int window_width = 0;
    int window_height = 0;
};
FakeState& install_fake();
void remove_fake();
FakeState* fake();

}  // namespace qv::platform::input
