// The event queue of the main thread: framework events translated to the program's event names
// ("quit", "threaderror", "resize", "keypressed", "keyreleased", "textinput", "mousepressed",
// "mousereleased", "mousemoved", "wheelmoved", "touchpressed", "touchreleased", "touchmoved", ...)
// plus the events the program pushes itself. Any thread may push.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform::events {

struct Event {
    std::string name;
    std::vector<Value> args;
};

void push(Event e);
inline void push(std::string name, std::vector<Value> args = {}) { push(Event{std::move(name), std::move(args)}); }
// Moves pending window-system events into the queue (nothing when there is no window).
void pump();
// Takes the next pending event.
std::optional<Event> poll();
void clear();

// The window system's source of events, installed by the window module.
using PumpFunction = void (*)();
void set_pump(PumpFunction f);

// Makes an interrupt (SIGINT, SIGTERM) arrive as a "quit" event at the next pump, in every run
// mode, with or without a window.
void install_interrupt_handler();
// True while an interrupt has arrived that no pump has turned into a "quit" event yet: long
// waits end early on it.
bool interrupt_pending();

}  // namespace qv::platform::events
