// The network side of the ranking server: start-up of the server threads, the TCP listener of
// the 2.1 protocol and one cooperative task per connection that cuts the stream into frames,
// checks each frame's header and hands its packet to the 2.1 packet handler.
//
// Start order: database identity 1, the web API thread made (hook), the database thread, the
// packet handler (level validators, replay verification), the web API thread started (hook),
// the admin console thread (hook), the listener ("listening on <address>:<port>").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.hpp"
#include "platform/value.hpp"

namespace qv::server::init {

struct Options {
    std::string log_name = "server";
    bool is_thread = false;
    bool start_web = false;
};

// Runs the start-up; gives back the round function (one pass of the protocol loop).
std::function<void()> load(const Options& options);
// The thread entry of the server-with-rendering mode (arguments "server", true, web flag):
// start-up, then rounds for ever, each after one asset mirror update.
void thread_entry(std::vector<platform::Value> args);

// That entry as a thread, not started; start it with {"server", true, web flag}.
std::shared_ptr<platform::Thread> make_thread();

// The threads that later parts of the server add, in the start order above.
struct Hooks {
    std::function<void()> create_web_api;  // made, not started yet
    std::function<void()> start_web_api;
    std::function<void()> start_console;
};
Hooks& hooks();

// The frame check: what to do with a frame body (the bytes after the length field).
struct FrameCheck {
    enum class Action { dispatch, drop, close } action;
    std::string reason;          // for close
    std::uint8_t packet_type = 0;  // for dispatch
};
FrameCheck check_frame(std::string_view body);

// Frames a packet: length, "qv", protocol 0, game version 2.1.7, the type number, the payload.
std::string frame(std::uint8_t type, std::string_view payload);

// The bound port of this thread's listener (0 before start-up).
std::uint16_t bound_port();

}  // namespace qv::server::init
