// The run entry of the program: the prologue, the choice of run mode, the frame contract, the
// event loop and the frames of the client, headless replay and server modes.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "args.hpp"
#include "services.hpp"

namespace qv::run_modes {

using services::FrameFunction;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class RunMode { server, server_render, extraction, headless_replay, render, client };
const char* name(RunMode m);

// The first mode, in the order above, whose condition the command line meets.
RunMode choose(const args::Args& a);

// Handles the pending events (pumping the window system first). Quit: its first argument, or
// 0, is the exit code. "threaderror" (args: [thread,] message): logs "Error in thread: {message}",
// code 1. With a code: stops a running video encoder, stops the game handler, saves the
// settings, and returns the code at once, leaving later events queued. Other events go to the
// game handler and then the UI. Nothing when the queue ran empty.
std::optional<int> event_loop(services::Settings* config = nullptr, services::GameHandler* game_handler = nullptr,
                              services::Ui* ui = nullptr);

// Posts a quit event with the scheduled exit code once no player is online and no replay is
// being verified.
void server_exit();

// Holds the frame rate: sleeps until the schedule point is one target ahead. The schedule
// point is never reset, and stands still while the limit is 0 (no limit).
class FrameLimiter {
public:
    using Clock = std::function<double()>;
    using Sleep = std::function<void(double)>;
    FrameLimiter(double fps_limit, Clock now, Sleep sleep);
    // One frame's wait, with the limit as it is now.
    void wait(double fps_limit);
    double schedule_point() const { return schedule_; }

private:
    Clock now_;
    Sleep sleep_;
    double limit_;
    double target_;
    double schedule_;
};

// When a headless re-simulation whose player does not die ends, as the server's verification
// decides it: once the game's time is more than 60 s past its time at the tick after which the
// replay's input ran out. A game whose clock stands still (a level that stops its time for good)
// ends after ten times as long in ticks.
class ReplayTimeLimit {
public:
    static constexpr double seconds_after_input = 60;
    // Called after every tick; true once the run is to end.
    bool exceeded(bool input_done, double timed_score, double tickrate);

private:
    std::optional<double> input_end_;
    double ticked_ = 0;
};

// Exit codes of the headless replay mode besides 0 (the player died) and 1 (an error, or an
// interrupt before the end).
inline constexpr int exit_no_death = 2;

// Sleeps, waking early when an interrupt (SIGINT, SIGTERM) is pending.
void interruptible_sleep(double seconds);

// The prologue and the set-up of the chosen mode; gives the mode's frame function.
FrameFunction run(const args::Args& a);

// Calls the frame function until it gives an exit code.
int main_loop(const FrameFunction& frame);

// The whole program: configuration step, `install` filling the main thread's services table,
// main-module load, run entry, frames. Errors that end the program are reported on standard
// error with exit code 1.
int program_main(int argc, char** argv, const std::function<void(services::Services&)>& install);

}  // namespace qv::run_modes
