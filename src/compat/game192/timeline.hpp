// The 1.92 timeline: a queue of actions and waits in frames, advanced once per tick. A finished
// command leaves the queue (so a reset restarts only what is left), and a wait ends as soon as
// its remaining time is at most two ticks.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qv::compat::game192::timeline {

struct Command {
    enum class Kind { do_action, wait } kind = Kind::wait;
    std::function<void()> action;  // Do
    double time = 0;               // Wait: its length in frames
    double current_time = 0;       // Wait: the frames left
};

class Timeline {
public:
    void update(double ft);
    void append(Command command);
    // At `position` (from 1; past the end means the end).
    void insert(std::size_t position, Command command);
    void append_do(std::function<void()> action);
    void append_wait(double frames = 0);
    // Right after the current command.
    void at_start_do(std::function<void()> action);
    void at_start_wait(double frames = 0);
    std::size_t get_current_index() const { return has_current_ ? current_index_ : 1; }
    void next();
    void reset();
    void clear();
    void start();

    bool finished() const { return finished_; }
    bool ready() const { return ready_; }
    bool has_current() const { return has_current_; }
    const std::vector<Command>& commands() const { return commands_; }

    static Command make_do(std::function<void()> action);
    static Command make_wait(double frames);

private:
    std::vector<Command> commands_;
    bool has_current_ = false;
    std::size_t current_index_ = 1;
    bool ready_ = true;
    bool finished_ = false;
};

}  // namespace qv::compat::game192::timeline
