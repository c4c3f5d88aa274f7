// Translation of window-system (SDL) events into the program's events, and the key names the
// program uses: lower-case names such as "a", "1", "lshift", "return", "kp5", "space", "up".
#pragma once

#include <optional>
#include <string>

#include "platform/events.hpp"

union SDL_Event;

namespace qv::platform::sdl_events {

// The program's event for a window-system event; nothing for events the program ignores.
//   "quit"                                  window closed
//   "resize" (w, h)                         drawable size changed
//   "focus" (bool), "mousefocus" (bool), "visible" (bool)
//   "keypressed" (key, scancode, isrepeat), "keyreleased" (key, scancode)
//   "textinput" (text)
//   "mousepressed"/"mousereleased" (x, y, button, istouch, presses)  buttons: 1 left, 2 right,
//                                                                    3 middle, 4 and 5 extra
//   "mousemoved" (x, y, dx, dy, istouch), "wheelmoved" (x, y)
//   "touchpressed"/"touchreleased"/"touchmoved" (id, x, y, dx, dy, pressure)  in window pixels
std::optional<events::Event> translate(const SDL_Event& e);

// Name of an SDL key code ("unknown" for keys without a name).
std::string key_name(int sdl_keycode);
// Name of an SDL scan code: the key name of that position on a US keyboard.
std::string scancode_name(int sdl_scancode);
// The key code for a name (0 when unknown); the inverse of key_name.
int key_from_name(const std::string& name);

}  // namespace qv::platform::sdl_events
