/*
 * Translates between SDL's key codes and button numbers and the program's own names, and answers
 * what is held or touched right now. Each state query looks first for the calling thread's fake
 * state and answers from it alone if there is one. Otherwise it asks SDL, giving "not down", an
 * empty list or 0 when video is not initialised. The name tables are built once and shared, while
 * the fake state belongs to a thread.
 */
#include "platform/input.hpp"

#include <SDL.h>

#include <memory>
#include <unordered_map>

#include "context.hpp"

namespace qv::platform::input {

namespace {

struct NamedKey {
    SDL_Keycode code;
    const char* name;
};

// Keys whose name is not the character they type.
constexpr NamedKey named_keys[] = {
    {SDLK_RETURN, "return"}, {SDLK_ESCAPE, "escape"}, {SDLK_BACKSPACE, "backspace"},
    {SDLK_TAB, "tab"}, {SDLK_SPACE, "space"}, {SDLK_DELETE, "delete"},
    {SDLK_CAPSLOCK, "capslock"},
    {SDLK_F1, "f1"}, {SDLK_F2, "f2"}, {SDLK_F3, "f3"}, {SDLK_F4, "f4"}, {SDLK_F5, "f5"},
    {SDLK_F6, "f6"}, {SDLK_F7, "f7"}, {SDLK_F8, "f8"}, {SDLK_F9, "f9"}, {SDLK_F10, "f10"},
    {SDLK_F11, "f11"}, {SDLK_F12, "f12"}, {SDLK_F13, "f13"}, {SDLK_F14, "f14"},
    {SDLK_F15, "f15"}, {SDLK_F16, "f16"}, {SDLK_F17, "f17"}, {SDLK_F18, "f18"},
    {SDLK_F19, "f19"}, {SDLK_F20, "f20"}, {SDLK_F21, "f21"}, {SDLK_F22, "f22"},
    {SDLK_F23, "f23"}, {SDLK_F24, "f24"},
    {SDLK_PRINTSCREEN, "printscreen"}, {SDLK_SCROLLLOCK, "scrolllock"}, {SDLK_PAUSE, "pause"},
    {SDLK_INSERT, "insert"}, {SDLK_HOME, "home"}, {SDLK_PAGEUP, "pageup"}, {SDLK_END, "end"},
    {SDLK_PAGEDOWN, "pagedown"}, {SDLK_RIGHT, "right"}, {SDLK_LEFT, "left"},
    {SDLK_DOWN, "down"}, {SDLK_UP, "up"}, {SDLK_NUMLOCKCLEAR, "numlock"},
    {SDLK_KP_DIVIDE, "kp/"}, {SDLK_KP_MULTIPLY, "kp*"}, {SDLK_KP_MINUS, "kp-"},
    {SDLK_KP_PLUS, "kp+"}, {SDLK_KP_ENTER, "kpenter"}, {SDLK_KP_PERIOD, "kp."},
    {SDLK_KP_EQUALS, "kp="}, {SDLK_KP_COMMA, "kp,"},
    {SDLK_KP_0, "kp0"}, {SDLK_KP_1, "kp1"}, {SDLK_KP_2, "kp2"}, {SDLK_KP_3, "kp3"},
    {SDLK_KP_4, "kp4"}, {SDLK_KP_5, "kp5"}, {SDLK_KP_6, "kp6"}, {SDLK_KP_7, "kp7"},
    {SDLK_KP_8, "kp8"}, {SDLK_KP_9, "kp9"},
    {SDLK_APPLICATION, "application"}, {SDLK_POWER, "power"}, {SDLK_HELP, "help"},
    {SDLK_MENU, "menu"}, {SDLK_UNDO, "undo"}, {SDLK_SYSREQ, "sysreq"}, {SDLK_CLEAR, "clear"},
    {SDLK_PRIOR, "prior"}, {SDLK_RETURN2, "return2"}, {SDLK_SEPARATOR, "separator"},
    {SDLK_CURRENCYUNIT, "currencyunit"}, {SDLK_CURRENCYSUBUNIT, "currencysubunit"},
    {SDLK_LCTRL, "lctrl"}, {SDLK_LSHIFT, "lshift"}, {SDLK_LALT, "lalt"}, {SDLK_LGUI, "lgui"},
    {SDLK_RCTRL, "rctrl"}, {SDLK_RSHIFT, "rshift"}, {SDLK_RALT, "ralt"}, {SDLK_RGUI, "rgui"},
    {SDLK_MODE, "mode"},
    {SDLK_AUDIONEXT, "audionext"}, {SDLK_AUDIOPREV, "audioprev"}, {SDLK_AUDIOSTOP, "audiostop"},
    {SDLK_AUDIOPLAY, "audioplay"}, {SDLK_AUDIOMUTE, "audiomute"}, {SDLK_MEDIASELECT, "mediaselect"},
    {SDLK_WWW, "www"}, {SDLK_MAIL, "mail"}, {SDLK_CALCULATOR, "calculator"},
    {SDLK_COMPUTER, "computer"},
    {SDLK_AC_SEARCH, "appsearch"}, {SDLK_AC_HOME, "apphome"}, {SDLK_AC_BACK, "appback"},
    {SDLK_AC_FORWARD, "appforward"}, {SDLK_AC_STOP, "appstop"}, {SDLK_AC_REFRESH, "apprefresh"},
    {SDLK_AC_BOOKMARKS, "appbookmarks"},
};

// Lookups in both directions over named_keys. emplace keeps the earlier row if a code or a name
// occurs twice, so the order of the table decides such a tie.
struct KeyTables {
    std::unordered_map<SDL_Keycode, std::string> names;
    std::unordered_map<std::string, SDL_Keycode> codes;
    KeyTables() {
        for (const auto& k : named_keys) {
            names.emplace(k.code, k.name);
            codes.emplace(k.name, k.code);
        }
    }
};

// Built on first use, which the language makes thread-safe for a local static, and only read
// afterwards, so it needs no lock.
const KeyTables& key_tables() {
    static const KeyTables tables;
    return tables;
}

// Encodes one code point in one to four bytes, without checking its range; key_name() passes only
// valid ones. For example 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string utf8(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The one code point of a UTF-8 text, none when it holds anything else.
std::optional<std::uint32_t> single_code_point(std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto b = static_cast<unsigned char>(s[0]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // or another invalid lead gives 0 and is refused, as is text with bytes left over.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || s.size() != len) return std::nullopt;
    // Keeps the payload bits of the lead byte; the loop adds six bits per further byte. For 0xC3
    // 0xA9 that is 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c >> 6) != 0x2) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

// Held per thread through local<>(). A non-null `fake` takes the place of SDL in the state
// queries.
struct InputState {
    std::unique_ptr<FakeState> fake;
};

bool video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The window of this thread's current GL context comes first, as it does not depend on focus. The
// focused windows are fallbacks, and the result is null when there is none of these.
SDL_Window* program_window() {
    if (SDL_Window* w = SDL_GL_GetCurrentWindow()) return w;
    if (SDL_Window* w = SDL_GetKeyboardFocus()) return w;
    return SDL_GetMouseFocus();
}

}  // namespace

std::string key_name(std::int32_t keycode) {
    const auto& t = key_tables();
    if (auto it = t.names.find(keycode); it != t.names.end()) return it->second;
    // Printable keys are named by the character they type (key codes of letters are lower case).
    if (keycode > 32 && keycode < 127) return std::string(1, static_cast<char>(keycode));
    // Accepts only real characters: starting at 0xA0 skips the control codes from 0x80, the mask
    // bit marks keys that have no character, and surrogates have no valid UTF-8 form. So 0xE9 is
    // named "é".
    if (keycode >= 0xA0 && !(keycode & SDLK_SCANCODE_MASK) && keycode <= 0x10FFFF &&
        !(keycode >= 0xD800 && keycode <= 0xDFFF)) {
        return utf8(static_cast<std::uint32_t>(keycode));
    }
    return "unknown";
}

// The reverse of key_name(): the table first, then a single character. A lone blank is not a name,
// since 32 is outside the range below and that key is called "space".
std::optional<std::int32_t> key_code(std::string_view name) {
    const auto& t = key_tables();
    if (auto it = t.codes.find(std::string(name)); it != t.codes.end()) return it->second;
    auto cp = single_code_point(name);
    if (!cp) return std::nullopt;
    if (*cp > 32 && *cp < 127) {
        // Letter key codes are lower case, so "a" gives 97 while "A" names no key.
        if (*cp >= 'A' && *cp <= 'Z') return std::nullopt;
        return static_cast<std::int32_t>(*cp);
    }
    if (*cp >= 0xA0) return static_cast<std::int32_t>(*cp);
    return std::nullopt;
}

// SDL counts the middle button as 2 and the right one as 3, so these two swap places here.
// is_mouse_down() holds the opposite mapping, and the two must change together.
int mouse_button_number(std::uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        case SDL_BUTTON_X1: return 4;
        case SDL_BUTTON_X2: return 5;
        default: return 0;
    }
}

bool is_key_down(std::string_view name) {
    // The fake set is searched for the name as given, without key_code(), so a test must insert
    // exactly the spelling that is queried.
    if (FakeState* f = fake()) return f->keys.count(std::string(name)) > 0;
    if (!video_ready()) return false;
    auto code = key_code(name);
    if (!code) return false;
    // SDL's state array is indexed by physical key, so the key code goes through the current
    // layout first. A key missing from that layout counts as not down.
    SDL_Scancode sc = SDL_GetScancodeFromKey(*code);
    if (sc == SDL_SCANCODE_UNKNOWN) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    return sc < count && state[sc] != 0;
}

bool is_mouse_down(int button) {
    if (FakeState* f = fake()) return f->buttons.count(button) > 0;
    if (!video_ready()) return false;
    int sdl_button = 0;
    switch (button) {
        case 1: sdl_button = SDL_BUTTON_LEFT; break;
        case 2: sdl_button = SDL_BUTTON_RIGHT; break;
        case 3: sdl_button = SDL_BUTTON_MIDDLE; break;
        case 4: sdl_button = SDL_BUTTON_X1; break;
        case 5: sdl_button = SDL_BUTTON_X2; break;
        default: return false;
    }
    // SDL_GetMouseState returns one bit per button. Button 2 here is SDL's 3, whose mask is 1 << 2
    // = 4.
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(sdl_button)) != 0;
}

std::vector<Touch> touches() {
    if (FakeState* f = fake()) return f->touches;
    std::vector<Touch> out;
    if (!video_ready()) return out;
    // Read once, so that all fingers in the list are scaled by the same size: at a width of 800, x
    // = 0.25 becomes 200. Without a window both are 0 and so is every position.
    int w = window_width();
    int h = window_height();
    int devices = SDL_GetNumTouchDevices();
    for (int d = 0; d < devices; ++d) {
        SDL_TouchID dev = SDL_GetTouchDevice(d);
        int fingers = SDL_GetNumTouchFingers(dev);
        for (int i = 0; i < fingers; ++i) {
            SDL_Finger* finger = SDL_GetTouchFinger(dev, i);
            // SDL gives null for a finger index that is not valid, so such an entry is left out.
            if (!finger) continue;
            // The window system reports positions as fractions of the window.
            out.push_back(Touch{static_cast<std::int64_t>(finger->id), static_cast<double>(finger->x) * w,
                                static_cast<double>(finger->y) * h});
        }
    }
    return out;
}

// Asks SDL anew on each call, so a resize shows without any cached size to refresh.
int window_width() {
    if (FakeState* f = fake()) return f->window_width;
    if (!video_ready()) return 0;
    SDL_Window* win = program_window();
    if (!win) return 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    return w;
}

int window_height() {
    if (FakeState* f = fake()) return f->window_height;
    if (!video_ready()) return 0;
    SDL_Window* win = program_window();
    if (!win) return 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    return h;
}

// Installing again destroys the previous fake and starts an empty one. The returned reference is
// valid until the next install_fake() or remove_fake() on this thread.
FakeState& install_fake() {
    auto& s = local<InputState>();
    s.fake = std::make_unique<FakeState>();
    return *s.fake;
}

// Queries on this thread go back to SDL, and pointers obtained from fake() become invalid. Without
// a fake this does nothing.
void remove_fake() { local<InputState>().fake.reset(); }

FakeState* fake() { return local<InputState>().fake.get(); }

}  // namespace qv::platform::input
