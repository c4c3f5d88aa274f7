#include "platform/sdl_events.hpp"

#include "platform/input.hpp"

#include <SDL.h>

#include <utility>

namespace qv::platform::sdl_events {

namespace {

// Keys of a US keyboard at the scan codes whose key code is a character.
SDL_Keycode us_key_at(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'a' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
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
        default: return SDL_SCANCODE_TO_KEYCODE(sc);
    }
}

double window_width_height(bool height) {
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    int ww = 0, wh = 0;
    if (w) SDL_GL_GetDrawableSize(w, &ww, &wh);
    return height ? wh : ww;
}

int mouse_button(Uint8 b) {
    int n = input::mouse_button_number(b);
    return n ? n : b;
}

events::Event make(const char* name, std::vector<Value> args = {}) { return events::Event{name, std::move(args)}; }

events::Event touch(const char* name, const SDL_TouchFingerEvent& t) {
    double w = window_width_height(false), h = window_width_height(true);
    return make(name, {Value(static_cast<double>(t.fingerId)), Value(t.x * w), Value(t.y * h), Value(t.dx * w),
                       Value(t.dy * h), Value(static_cast<double>(t.pressure))});
}

}  // namespace

std::string key_name(int sdl_keycode) { return input::key_name(sdl_keycode); }

std::string scancode_name(int sdl_scancode) { return key_name(us_key_at(static_cast<SDL_Scancode>(sdl_scancode))); }

int key_from_name(const std::string& name) { return input::key_code(name).value_or(0); }

std::optional<events::Event> translate(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: return make("quit");
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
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
            return make("keypressed", {Value(key_name(e.key.keysym.sym)), Value(scancode_name(e.key.keysym.scancode)),
                                       Value(e.key.repeat != 0)});
        case SDL_KEYUP:
            return make("keyreleased", {Value(key_name(e.key.keysym.sym)), Value(scancode_name(e.key.keysym.scancode))});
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
