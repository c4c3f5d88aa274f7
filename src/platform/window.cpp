/*
 * Keeps the process's single SDL window and its OpenGL context in one shared record, and wraps the
 * SDL calls that open, draw to, query and close them. Opening starts the video system once, closes
 * the previous window, then tries the wanted multisampling before falling back to none. Work on
 * the record happens under one mutex. Events take a separate path: the event queue is given a pump
 * that translates SDL events and pushes them into that queue.
 */
#include "platform/window.hpp"

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/image.hpp"
#include "platform/sdl_events.hpp"


namespace qv::platform::window {

namespace {

// The window is one per process and belongs to the main thread, like the window system's own
// state; it is not per-thread state.
struct State {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Stays true after the window closes, so the next open skips SDL's start-up.
    bool video_started = false;
    int samples = 0;
};
State state;
// Not recursive: code that already holds it must call close_locked, not close, and must not call
// open.
std::mutex state_mutex;

std::string sdl_error() { return SDL_GetError(); }

void start_video() {
    if (state.video_started) return;
    // Interrupts are turned into quit events by the event queue itself, in every mode.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "1");
    // Both hints come before this call because SDL reads the signal one while starting. On failure
    // video_started stays false, so a later open tries again.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        throw Error("Could not start the video system: " + sdl_error());
    }
    state.video_started = true;
    events::set_pump(&pump_events);
}

// SDL applies these attributes to the next window and context it creates, so they must be set
// before each attempt. With samples 4 the multisample pair becomes 1 and 4; with 0, both are 0.
void set_gl_attributes(int samples) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // No drawing uses depth or stencil; a stencil buffer would only cost its clear every frame
    // (on 4 samples at 1080p the clear of its bits alone doubles a software GL's clear).
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 0 ? samples : 0);
}

void apply_icon(SDL_Window* w, const std::string& path) {
    if (path.empty()) return;
    auto data = fs::try_read(path);
    if (!data) return;
    image::ImageData icon;
    try {
        icon = image::decode(*data, path);
    } catch (const image::Error&) {
        return;  // a window without its icon is still a window
    }
    // The surface borrows the pixels of icon.rgba without copying them, so icon must outlive it.
    // Rows are tightly packed: a 32-pixel-wide icon has a pitch of 128 bytes.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon.rgba.data(), icon.width, icon.height, 32, icon.width * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(w, s);
        SDL_FreeSurface(s);
    }
}

// The caller must hold state_mutex. The context goes before its window, and the cleared pointers
// let a second call find nothing to release.
void close_locked() {
    if (state.context) {
        SDL_GL_MakeCurrent(state.window, nullptr);
        SDL_GL_DeleteContext(state.context);
        state.context = nullptr;
    }
    if (state.window) {
        SDL_DestroyWindow(state.window);
        state.window = nullptr;
    }
    state.samples = 0;
}

}  // namespace

void use_offscreen_driver() {
    const char* d = std::getenv("SDL_VIDEODRIVER");
    // An empty value counts as unset, and the final 1 lets setenv replace it.
    if (!d || !*d) setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

void open(const Config& config) {
    std::lock_guard lock(state_mutex);
    start_video();
    // The old window is gone from here on, even if creating the new one fails below.
    close_locked();

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (config.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= config.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;

    // Try the requested multisampling first; drivers that refuse it still get a window.
    std::string why;
    // An msaa of 4 gives the attempts 4 then 0; zero or a negative value gives just 0, so nothing
    // is tried twice.
    std::vector<int> attempts{std::max(config.msaa, 0)};
    if (attempts[0] > 0) attempts.push_back(0);
    for (int samples : attempts) {
        set_gl_attributes(samples);
        SDL_Window* w = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         config.width, config.height, flags);
        if (!w) {
            why = sdl_error();
            continue;
        }
        SDL_GLContext c = SDL_GL_CreateContext(w);
        if (!c) {
            why = sdl_error();
            SDL_DestroyWindow(w);
            continue;
        }
        state.window = w;
        state.context = c;
        break;
    }
    if (!state.window) throw Error("Could not create the window: " + why);

    SDL_GL_MakeCurrent(state.window, state.context);
    SDL_GL_SetSwapInterval(config.vsync ? 1 : 0);
    int buffers = 0, samples = 0;
    // Asks the context what it really got, since the driver may grant a different count than
    // requested.
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &buffers);
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
    state.samples = buffers > 0 ? samples : 0;
    if (state.samples > 0) glEnable(GL_MULTISAMPLE);
    if (config.min_width > 0 || config.min_height > 0) {
        SDL_SetWindowMinimumSize(state.window, config.min_width, config.min_height);
    }
    apply_icon(state.window, config.icon);
    // The window system starts with text input on; only a selected text field wants it.
    SDL_StopTextInput();
}

void close() {
    std::lock_guard lock(state_mutex);
    close_locked();
}

bool is_open() {
    std::lock_guard lock(state_mutex);
    return state.window != nullptr;
}

bool ensure_gl_context() {
    {
        // The inner block releases the lock before open takes it again; holding it across that
        // call would lock the same mutex twice on one thread.
        std::lock_guard lock(state_mutex);
        if (state.window) {
            SDL_GL_MakeCurrent(state.window, state.context);
            return true;
        }
    }
    // SDL reads the variable when video starts, so this has no effect if video is already running.
    use_offscreen_driver();
    Config c;
    c.title = "gl";
    c.width = 64;
    c.height = 64;
    // The default minimum of 640 by 360 would be larger than this 64 by 64 window.
    c.min_width = c.min_height = 0;
    c.visible = false;
    c.msaa = 0;
    try {
        open(c);
    } catch (const Error&) {
        return false;
    }
    return true;
}

void set_text_input(bool on) {
    std::lock_guard lock(state_mutex);
    if (!state.window) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool text_input_active() {
    std::lock_guard lock(state_mutex);
    return state.window && SDL_IsTextInputActive() == SDL_TRUE;
}

bool can_draw() {
    std::lock_guard lock(state_mutex);
    if (!state.window) return false;
    Uint32 f = SDL_GetWindowFlags(state.window);
    // Only the minimised flag is tested, so an open but hidden window counts as drawable.
    return (f & SDL_WINDOW_MINIMIZED) == 0;
}

void clear(float r, float g, float b, float a) {
    std::lock_guard lock(state_mutex);
    if (!state.window) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(state.window, &w, &h);
    // Drawing may last have gone to another framebuffer with its own viewport, so both are set
    // back to the window's.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void present() {
    std::lock_guard lock(state_mutex);
    if (state.window) SDL_GL_SwapWindow(state.window);
}

std::pair<int, int> size() {
    std::lock_guard lock(state_mutex);
    if (!state.window) return {0, 0};
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(state.window, &w, &h);
    return {w, h};
}

int msaa_samples() {
    std::lock_guard lock(state_mutex);
    return state.samples;
}

void set_title(const std::string& t) {
    std::lock_guard lock(state_mutex);
    if (state.window) SDL_SetWindowTitle(state.window, t.c_str());
}

std::string title() {
    std::lock_guard lock(state_mutex);
    return state.window ? SDL_GetWindowTitle(state.window) : "";
}

void set_cursor_visible(bool visible) {
    std::lock_guard lock(state_mutex);
    // Depends on the video system, not the window: it still works after a close but is ignored
    // before video first starts.
    if (state.video_started) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool cursor_visible() {
    std::lock_guard lock(state_mutex);
    if (!state.video_started) return true;
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

bool set_fullscreen(bool on, FullscreenType type) {
    std::lock_guard lock(state_mutex);
    if (!state.window) return false;
    Uint32 mode = 0;
    if (on) mode = type == FullscreenType::desktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN;
    return SDL_SetWindowFullscreen(state.window, mode) == 0;
}

bool is_fullscreen() {
    std::lock_guard lock(state_mutex);
    if (!state.window) return false;
    return (SDL_GetWindowFlags(state.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

std::string os_name() { return SDL_GetPlatform(); }

// Drains SDL's queue until it is empty; an event for which translate gives nothing is dropped. It
// does not take state_mutex.
void pump_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (auto ev = sdl_events::translate(e)) events::push(std::move(*ev));
    }
}

}  // namespace qv::platform::window
