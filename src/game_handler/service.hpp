// The game handler and the video encoder as the frame's services.
#pragma once

#include <memory>
#include <optional>

#include "async.hpp"
#include "platform/timer.hpp"
#include "services.hpp"

namespace qv::game_handler::service {

// Forwards the service interface to the game handler's free functions, which the constructor
// loads.
class HandlerService : public services::GameHandler {
public:
    HandlerService();
    void init(std::function<void()> done) override;
    void await_init() override;
    void await_replay_start(const std::string& path) override;
    void update() override;
    void draw() override;
    void stop() override;
    bool is_running() override;
    void process_event(const std::string& name, const std::vector<platform::Value>& args) override;
    void run_until_death(const std::function<bool()>& stop_condition) override;
    bool is_replay_done() override;
    bool is_dead() override;
    double get_score() override;
    double get_timed_score() override;
    double get_tickrate() override;

private:
    // Empty until init or await_init is first called, then kept, so that both wait on the same
    // initialisation instead of starting a second one.
    std::optional<async::promise> init_;
    // Stepped once per draw; its delta becomes the game's frame duration.
    platform::timer::FrameTimer frame_timer_;
};

// Holds no state of its own, so every instance reports and stops the same encoder.
class EncoderService : public services::VideoEncoder {
public:
    bool running() override;
    void stop() override;
};

}  // namespace qv::game_handler::service
