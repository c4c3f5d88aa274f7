/*
 * Turns each SDL event into at most one named event with a list of values, and maps key codes to
 * names and back. Both lookup directions are built from one table of special keys plus the
 * printable ASCII characters, which stand for themselves. Scan codes are first turned into the key
 * code of a US layout and then named the same way, so the two names in a key event share one
 * vocabulary. Touch and resize events also query the window for its size in pixels.
 */
#include "platform/sdl_events.hpp"

#include <SDL.h>

#include <unordered_map>
#include <utility>

namespace qv::platform::sdl_events {

namespace {

// One row of the table that feeds both lookup maps, so a key added there can be found by code and
// by name.
struct Named {
    SDL_Keycode key;
    const char* name;
};

// Keys whose code is not their own printable character.
constexpr Named special_keys[] = {
    {SDLK_RETURN, "return"}, {SDLK_ESCAPE, "escape"}, {SDLK_BACKSPACE, "backspace"}, {SDLK_TAB, "tab"},
    {SDLK_SPACE, "space"}, {SDLK_CAPSLOCK, "capslock"},
    {SDLK_F1, "f1"}, {SDLK_F2, "f2"}, {SDLK_F3, "f3"}, {SDLK_F4, "f4"}, {SDLK_F5, "f5"}, {SDLK_F6, "f6"},
    {SDLK_F7, "f7"}, {SDLK_F8, "f8"}, {SDLK_F9, "f9"}, {SDLK_F10, "f10"}, {SDLK_F11, "f11"}, {SDLK_F12, "f12"},
    {SDLK_F13, "f13"}, {SDLK_F14, "f14"}, {SDLK_F15, "f15"}, {SDLK_F16, "f16"}, {SDLK_F17, "f17"},
    {SDLK_F18, "f18"}, {SDLK_F19, "f19"}, {SDLK_F20, "f20"}, {SDLK_F21, "f21"}, {SDLK_F22, "f22"},
    {SDLK_F23, "f23"}, {SDLK_F24, "f24"},
    {SDLK_PRINTSCREEN, "printscreen"}, {SDLK_SCROLLLOCK, "scrolllock"}, {SDLK_PAUSE, "pause"},
    {SDLK_INSERT, "insert"}, {SDLK_HOME, "home"}, {SDLK_PAGEUP, "pageup"}, {SDLK_DELETE, "delete"},
    {SDLK_END, "end"}, {SDLK_PAGEDOWN, "pagedown"},
    {SDLK_RIGHT, "right"}, {SDLK_LEFT, "left"}, {SDLK_DOWN, "down"}, {SDLK_UP, "up"},
    {SDLK_NUMLOCKCLEAR, "numlock"}, {SDLK_KP_DIVIDE, "kp/"}, {SDLK_KP_MULTIPLY, "kp*"},
    {SDLK_KP_MINUS, "kp-"}, {SDLK_KP_PLUS, "kp+"}, {SDLK_KP_ENTER, "kpenter"},
    {SDLK_KP_1, "kp1"}, {SDLK_KP_2, "kp2"}, {SDLK_KP_3, "kp3"}, {SDLK_KP_4, "kp4"}, {SDLK_KP_5, "kp5"},
    {SDLK_KP_6, "kp6"}, {SDLK_KP_7, "kp7"}, {SDLK_KP_8, "kp8"}, {SDLK_KP_9, "kp9"}, {SDLK_KP_0, "kp0"},
    {SDLK_KP_PERIOD, "kp."}, {SDLK_KP_COMMA, "kp,"}, {SDLK_KP_EQUALS, "kp="},
    {SDLK_APPLICATION, "application"}, {SDLK_POWER, "power"}, {SDLK_EXECUTE, "execute"}, {SDLK_HELP, "help"},
    {SDLK_MENU, "menu"}, {SDLK_SELECT, "select"}, {SDLK_STOP, "stop"}, {SDLK_AGAIN, "again"},
    {SDLK_UNDO, "undo"}, {SDLK_CUT, "cut"}, {SDLK_COPY, "copy"}, {SDLK_PASTE, "paste"}, {SDLK_FIND, "find"},
    {SDLK_MUTE, "mute"}, {SDLK_VOLUMEUP, "volumeup"}, {SDLK_VOLUMEDOWN, "volumedown"},
    {SDLK_ALTERASE, "alterase"}, {SDLK_SYSREQ, "sysreq"}, {SDLK_CANCEL, "cancel"}, {SDLK_CLEAR, "clear"},
    {SDLK_PRIOR, "prior"}, {SDLK_RETURN2, "return2"}, {SDLK_SEPARATOR, "separator"}, {SDLK_OUT, "out"},
    {SDLK_OPER, "oper"}, {SDLK_CLEARAGAIN, "clearagain"}, {SDLK_CRSEL, "crsel"}, {SDLK_EXSEL, "exsel"},
    {SDLK_THOUSANDSSEPARATOR, "thousandsseparator"}, {SDLK_DECIMALSEPARATOR, "decimalseparator"},
    {SDLK_CURRENCYUNIT, "currencyunit"}, {SDLK_CURRENCYSUBUNIT, "currencysubunit"},
    {SDLK_LCTRL, "lctrl"}, {SDLK_LSHIFT, "lshift"}, {SDLK_LALT, "lalt"}, {SDLK_LGUI, "lgui"},
    {SDLK_RCTRL, "rctrl"}, {SDLK_RSHIFT, "rshift"}, {SDLK_RALT, "ralt"}, {SDLK_RGUI, "rgui"},
    {SDLK_MODE, "mode"},
    {SDLK_AUDIONEXT, "audionext"}, {SDLK_AUDIOPREV, "audioprev"}, {SDLK_AUDIOSTOP, "audiostop"},
    {SDLK_AUDIOPLAY, "audioplay"}, {SDLK_AUDIOMUTE, "audiomute"}, {SDLK_MEDIASELECT, "mediaselect"},
    {SDLK_WWW, "www"}, {SDLK_MAIL, "mail"}, {SDLK_CALCULATOR, "calculator"}, {SDLK_COMPUTER, "computer"},
    {SDLK_AC_SEARCH, "appsearch"}, {SDLK_AC_HOME, "apphome"}, {SDLK_AC_BACK, "appback"},
    {SDLK_AC_FORWARD, "appforward"}, {SDLK_AC_STOP, "appstop"}, {SDLK_AC_REFRESH, "apprefresh"},
    {SDLK_AC_BOOKMARKS, "appbookmarks"}, {SDLK_BRIGHTNESSDOWN, "brightnessdown"},
    {SDLK_BRIGHTNESSUP, "brightnessup"}, {SDLK_DISPLAYSWITCH, "displayswitch"},
    {SDLK_KBDILLUMTOGGLE, "kbdillumtoggle"}, {SDLK_KBDILLUMDOWN, "kbdillumdown"},
    {SDLK_KBDILLUMUP, "kbdillumup"}, {SDLK_EJECT, "eject"}, {SDLK_SLEEP, "sleep"},
};

// Built on the first call and kept for the life of the process. emplace keeps the first row if a
// key code occurs twice, so row order would decide its name.
const std::unordered_map<SDL_Keycode, std::string>& names_by_key() {
    static const auto table = [] {
        std::unordered_map<SDL_Keycode, std::string> t;
        for (const auto& n : special_keys) t.emplace(n.key, n.name);
        return t;
    }();
    return table;
}

// The reverse map, holding the special keys and then the printable characters. The special names
// go in first and emplace never overwrites, so they would win a clash.
const std::unordered_map<std::string, SDL_Keycode>& keys_by_name() {
    static const auto table = [] {
        std::unordered_map<std::string, SDL_Keycode> t;
        for (const auto& n : special_keys) t.emplace(n.name, n.key);
        // Covers codes 33 to 126, the same range key_name spells as a single character. Space (32)
        // and delete (127) lie just outside it and come from the table.
        for (int c = 33; c < 127; ++c) {
            // Capitals are left out because key_name only ever produces lower-case letters;
            // looking up "A" therefore finds nothing, while "a" gives 97.
            if (c >= 'A' && c <= 'Z') continue;
            t.emplace(std::string(1, static_cast<char>(c)), static_cast<SDL_Keycode>(c));
        }
        return t;
    }();
    return table;
}

// Keys of a US keyboard at the scan codes whose key code is a character.
SDL_Keycode us_key_at(SDL_Scancode sc) {
    // SDL numbers the letter scan codes consecutively from A to Z, so the offset carries over: Q
    // is 16 places after A and gives 'a' + 16 = 'q'.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'a' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
        // The digit 0 needs its own case because its scan code follows 9 rather than preceding 1.
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_RETURN: return SDLK_RETURN;
        case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
        case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
        case SDL_SCANCODE_TAB: return SDLK_TAB;
        case SDL_SCANCODE_SPACE: return SDLK_SPACE;
        case SDL_SCANCODE_MINUS: return '-';
        case SDL_SCANCODE_EQUALS: return '=';
        case SDL_SCANCODE_LEFTBRACKET: return '[';
        case SDL_SCANCODE_RIGHTBRACKET: return ']';
        case SDL_SCANCODE_BACKSLASH: return '\\';
        case SDL_SCANCODE_SEMICOLON: return ';';
        case SDL_SCANCODE_APOSTROPHE: return '\'';
        case SDL_SCANCODE_GRAVE: return '`';
        case SDL_SCANCODE_COMMA: return ',';
        case SDL_SCANCODE_PERIOD: return '.';
        case SDL_SCANCODE_SLASH: return '/';
        case SDL_SCANCODE_DELETE: return SDLK_DELETE;
        // The remaining keys, such as arrows and function keys, have SDL key codes that are the
        // scan code with a marker bit set, which this macro adds. Codes absent from the table end
        // up as "unknown".
        default: return SDL_SCANCODE_TO_KEYCODE(sc);
    }
}

// Measures in drawable pixels, which can exceed the window's nominal size on high-density
// displays. It uses the window whose GL context is current on the calling thread, and gives 0 when
// there is none.
double window_width_height(bool height) {
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    int ww = 0, wh = 0;
    if (w) SDL_GL_GetDrawableSize(w, &ww, &wh);
    return height ? wh : ww;
}

// SDL counts left, middle, right as 1, 2, 3, whereas the program's events use 2 for right and 3
// for middle, so those two swap. Buttons beyond the fifth keep SDL's number.
int mouse_button(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        case SDL_BUTTON_X1: return 4;
        case SDL_BUTTON_X2: return 5;
        default: return b;
    }
}

events::Event make(const char* name, std::vector<Value> args = {}) { return events::Event{name, std::move(args)}; }

// SDL reports finger positions and movements as fractions of the window, so they are scaled to
// pixels: x = 0.25 in an 800 pixel wide window becomes 200. Pressure is passed on unscaled.
// Without a current GL window the size is 0, and so are all four coordinates.
events::Event touch(const char* name, const SDL_TouchFingerEvent& t) {
    double w = window_width_height(false), h = window_width_height(true);
    return make(name, {Value(static_cast<double>(t.fingerId)), Value(t.x * w), Value(t.y * h), Value(t.dx * w),
                       Value(t.dy * h), Value(static_cast<double>(t.pressure))});
}

}  // namespace

// Printable characters name themselves, with capitals folded to lower case, so 65 and 97 both give
// "a". Other codes go through the table; a character outside ASCII, such as 233, is not in it and
// yields "unknown".
std::string key_name(int sdl_keycode) {
    if (sdl_keycode > 32 && sdl_keycode < 127) {
        char c = static_cast<char>(sdl_keycode);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return std::string(1, c);
    }
    const auto& t = names_by_key();
    auto it = t.find(sdl_keycode);
    return it == t.end() ? "unknown" : it->second;
}

// Goes through the US layout, so the result depends on where the key sits and not on the user's
// keyboard layout.
std::string scancode_name(int sdl_scancode) { return key_name(us_key_at(static_cast<SDL_Scancode>(sdl_scancode))); }

// The 0 returned for an unknown name equals SDLK_UNKNOWN. Names must match exactly, including
// lower case.
int key_from_name(const std::string& name) {
    const auto& t = keys_by_name();
    auto it = t.find(name);
    return it == t.end() ? 0 : it->second;
}

std::optional<events::Event> translate(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: return make("quit");
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                // SDL sends this for every size change, whether made by the user or by the
                // program. The separate RESIZED event that can follow it falls to the default
                // below, so one change is not reported twice.
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
                    // The event's own size is in window units and serves only as the fallback when
                    // the window can no longer be found by its id.
                    int ww = e.window.data1, wh = e.window.data2;
                    if (w) SDL_GL_GetDrawableSize(w, &ww, &wh);
                    return make("resize", {Value(ww), Value(wh)});
                }
                case SDL_WINDOWEVENT_FOCUS_GAINED: return make("focus", {Value(true)});
                case SDL_WINDOWEVENT_FOCUS_LOST: return make("focus", {Value(false)});
                case SDL_WINDOWEVENT_ENTER: return make("mousefocus", {Value(true)});
                case SDL_WINDOWEVENT_LEAVE: return make("mousefocus", {Value(false)});
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: return make("visible", {Value(true)});
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED: return make("visible", {Value(false)});
                default: return std::nullopt;
            }
        case SDL_KEYDOWN:
            // The first name follows the active layout and the second the physical position: on a
            // French keyboard the key right of Tab gives "a" and then "q". Held keys arrive as
            // further presses with the last value true.
            return make("keypressed", {Value(key_name(e.key.keysym.sym)), Value(scancode_name(e.key.keysym.scancode)),
                                       Value(e.key.repeat != 0)});
        case SDL_KEYUP:
            return make("keyreleased", {Value(key_name(e.key.keysym.sym)), Value(scancode_name(e.key.keysym.scancode))});
        // Copies the text, which is UTF-8 and may hold more than one byte per character, out of
        // the event's fixed buffer.
        case SDL_TEXTINPUT: return make("textinput", {Value(std::string(e.text.text))});
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return make(e.type == SDL_MOUSEBUTTONDOWN ? "mousepressed" : "mousereleased",
                        {Value(e.button.x), Value(e.button.y), Value(mouse_button(e.button.button)),
                         Value(e.button.which == SDL_TOUCH_MOUSEID), Value(static_cast<int>(e.button.clicks))});
        case SDL_MOUSEMOTION:
            return make("mousemoved", {Value(e.motion.x), Value(e.motion.y), Value(e.motion.xrel), Value(e.motion.yrel),
                                       Value(e.motion.which == SDL_TOUCH_MOUSEID)});
        case SDL_MOUSEWHEEL: {
            // With a flipped ("natural") scroll direction SDL delivers negated amounts;
            // multiplying by -1 restores the usual sign, so -3 becomes 3.
            int dir = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            return make("wheelmoved", {Value(e.wheel.x * dir), Value(e.wheel.y * dir)});
        }
        case SDL_FINGERDOWN: return touch("touchpressed", e.tfinger);
        case SDL_FINGERUP: return touch("touchreleased", e.tfinger);
        case SDL_FINGERMOTION: return touch("touchmoved", e.tfinger);
        default: return std::nullopt;
    }
}

}  // namespace qv::platform::sdl_events
