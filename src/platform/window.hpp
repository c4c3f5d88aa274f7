// The program's one window with its OpenGL 3.3 core context (SDL2). Owned by the main thread;
// every GL call of the program runs on the thread that opened the window.
//
// Platform files that draw include GL like this (no loader library; libGL is linked):
//   #define GL_GLEXT_PROTOTYPES
//   #include <GL/gl.h>
//   #include <GL/glext.h>
//
// Without a display (tests, CI) SDL's "offscreen" video driver gives a real GL context on
// llvmpipe: set SDL_VIDEODRIVER=offscreen (CTest does) or call use_offscreen_driver() first.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qv::platform::window {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Config {
    std::string title = "Quorvane";
    std::string icon;  // virtual path of a PNG; skipped when empty or missing
    int width = 960;
    int height = 540;
    int min_width = 640;
    int min_height = 360;
    bool resizable = true;
    bool vsync = false;
    int msaa = 4;            // samples of the default framebuffer; falls back to none when refused
    bool high_dpi = false;   // sizes in physical pixels
    bool visible = true;     // false: a hidden window, only for its GL context
};

// Selects the offscreen video driver unless SDL_VIDEODRIVER is already set. Call before open().
void use_offscreen_driver();

// Opens the window and makes its GL context current on the calling thread. Throws Error when
// the video system, the window or a 3.3 core context cannot be created. Opening while open
// closes the old window first.
void open(const Config& config);
void close();
bool is_open();

// For tests: makes sure a GL context is current (a small hidden window on the offscreen driver
// when none is open). Returns false when no GL context can be had at all.
bool ensure_gl_context();

// True when the window is open and not minimised (drawing would be seen).
bool can_draw();
// Draws to the window again (default framebuffer, full viewport) and clears it to the colour.
void clear(float r, float g, float b, float a);
// Swaps the back buffer to the screen.
void present();
// Size of the drawable area in pixels.
std::pair<int, int> size();
// Samples of the default framebuffer actually obtained (0 when none).
int msaa_samples();

void set_title(const std::string& title);
std::string title();

void set_cursor_visible(bool visible);
bool cursor_visible();

enum class FullscreenType { desktop, exclusive };
// Switches full screen on (desktop-sized or exclusive mode) or off. Returns false when the
// window system refused.
bool set_fullscreen(bool on, FullscreenType type = FullscreenType::desktop);
bool is_fullscreen();

// The window system's text input (the "textinput" events of typed text). Off when the window
// opens; a text field turns it on while it is selected.
void set_text_input(bool on);
bool text_input_active();

// Name of the operating system: "Linux", "Windows", "OS X", "Android", "iOS", ...
std::string os_name();

// Turns window-system events into program events; installed as the event queue's pump while
// the video system runs. Callable directly.
void pump_events();

}  // namespace qv::platform::window
