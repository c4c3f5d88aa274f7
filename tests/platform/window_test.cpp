/*
 * Exercises the window, key-name and event modules against SDL running on an offscreen driver. Raw
 * SDL events or a raised signal go in at one end, events::pump moves them into the program's own
 * queue, and events::poll hands them out one at a time until it returns nothing. The window and
 * the queue outlive a single test, so the event tests clear the queue first and the window tests
 * close what they opened.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "platform/events.hpp"
#include "platform/sdl_events.hpp"
#include "platform/window.hpp"

namespace qv::platform {
namespace {

TEST(Window, OpensCoreContextDrawsAndReadsBack) {
    // SDL picks its video driver when the video subsystem starts, so this has to come before open.
    window::use_offscreen_driver();
    window::Config c;  // the program's own window settings
    c.visible = false;
    window::open(c);
    ASSERT_TRUE(window::is_open());
    EXPECT_TRUE(window::can_draw());
    EXPECT_EQ(window::size(), (std::pair<int, int>{960, 540}));
    EXPECT_EQ(window::title(), "Quorvane");

    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Major and minor fold into one number: 3.3 gives 33 and 4.1 gives 41, so 3.3 and newer pass.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    // One RGBA pixel fills the four bytes of px exactly, and reading it back shows that the clear
    // reached the framebuffer.
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    window::present();

    window::set_title("other");
    EXPECT_EQ(window::title(), "other");
    window::set_cursor_visible(false);
    EXPECT_FALSE(window::cursor_visible());
    window::set_cursor_visible(true);
    EXPECT_TRUE(window::cursor_visible());
    EXPECT_FALSE(window::os_name().empty());

    window::close();
    EXPECT_FALSE(window::is_open());
    EXPECT_FALSE(window::can_draw());
    // After close this has to create a window again, which the next check confirms.
    EXPECT_TRUE(window::ensure_gl_context());
    EXPECT_TRUE(window::is_open());
    window::close();
}

TEST(SdlEvents, KeyNames) {
    struct Case {
        int key;
        const char* name;
    } cases[] = {{SDLK_a, "a"},         {SDLK_z, "z"},       {SDLK_1, "1"},         {SDLK_LSHIFT, "lshift"},
                 {SDLK_RETURN, "return"}, {SDLK_KP_5, "kp5"}, {SDLK_SPACE, "space"}, {SDLK_UP, "up"},
                 {SDLK_ESCAPE, "escape"}, {SDLK_KP_ENTER, "kpenter"}, {SDLK_F11, "f11"}, {SDLK_MINUS, "-"}};
    for (const auto& c : cases) {
        EXPECT_EQ(sdl_events::key_name(c.key), c.name);
        EXPECT_EQ(sdl_events::key_from_name(c.name), c.key) << c.name;
    }
    EXPECT_EQ(sdl_events::key_name(0x40000FFF), "unknown");
    EXPECT_EQ(sdl_events::scancode_name(SDL_SCANCODE_A), "a");
    EXPECT_EQ(sdl_events::scancode_name(SDL_SCANCODE_LSHIFT), "lshift");
    EXPECT_EQ(sdl_events::scancode_name(SDL_SCANCODE_KP_5), "kp5");
}

TEST(SdlEvents, TranslatesWindowSystemEventsThroughThePump) {
    // SDL accepts pushed events once its event queue is running, so the window comes first.
    ASSERT_TRUE(window::ensure_gl_context());
    events::clear();
    SDL_Event e;
    // SDL_Event is a union reused for four events; zeroing it keeps the fields of one out of the
    // next.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_LSHIFT;
    e.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
    SDL_PushEvent(&e);
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "é");
    SDL_PushEvent(&e);
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 5;
    e.button.y = 7;
    e.button.clicks = 1;
    SDL_PushEvent(&e);
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);

    events::pump();
    std::vector<events::Event> got;
    while (auto ev = events::poll()) got.push_back(*ev);
    std::vector<std::string> names;
    for (auto& g : got) names.push_back(g.name);
    // The window system adds focus/visibility events of its own; ours keep their order.
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // pos gives the first index of a name, or names.size() when it is absent. The strict chain
    // ending in the size check therefore also proves that all four names are present, which makes
    // the indexing below valid.
    ASSERT_LT(pos("keypressed"), pos("textinput"));
    ASSERT_LT(pos("textinput"), pos("mousepressed"));
    ASSERT_LT(pos("mousepressed"), pos("quit"));
    ASSERT_LT(pos("quit"), static_cast<long>(names.size()));
    const auto& key = got[pos("keypressed")];
    EXPECT_EQ(key.args[0].as_string(), "lshift");
    EXPECT_EQ(key.args[1].as_string(), "lshift");
    EXPECT_FALSE(key.args[2].as_bool());
    EXPECT_EQ(got[pos("textinput")].args[0].as_string(), "é");
    const auto& m = got[pos("mousepressed")];
    EXPECT_EQ(m.args[0].as_number(), 5);
    EXPECT_EQ(m.args[1].as_number(), 7);
    // SDL numbers the right button 3, yet the translated event carries 2.
    EXPECT_EQ(m.args[2].as_number(), 2);
    EXPECT_TRUE(got[pos("quit")].args.empty());
    window::close();
}

TEST(Events, InterruptArrivesAsQuit) {
    events::clear();
    events::install_interrupt_handler();
    // raise returns after the handler has run, so the signal is already noted when pump turns it
    // into one quit event.
    std::raise(SIGINT);
    events::pump();
    auto e = events::poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "quit");
    EXPECT_TRUE(e->args.empty());
    EXPECT_FALSE(events::poll());
}

}  // namespace
}  // namespace qv::platform
