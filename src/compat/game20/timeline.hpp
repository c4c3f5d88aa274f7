// The 2.0 timeline: commands run in order against game time in frames. A Do runs its action and
// the next command in the same update; a Wait ends an update and counts down by the update's
// frames, finishing once it is no longer above 0 (what it went below 0 is dropped, not carried).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qv::compat::game20::timeline {

struct Command {
    enum class Kind { do_action, wait } kind = Kind::wait;
    std::function<void()> action;  // Do
    double time = 0;               // Wait: its length in frames
    double current_time = 0;       // Wait: the countdown
};

class Timeline {
public:
    void update(double ft);
    void append_do(std::function<void()> action);
    void append_wait(double frames = 0);
    void append(Command command);
    void reset();
    void clear();
    void start();
    void stop();
    void next();
    void jump_to(double position);
    // 1 without a current command; -1 when the current position lies beyond the end.
    double get_current_index() const;

    bool finished() const { return finished_; }
    bool ready() const { return ready_; }
    const std::vector<Command>& commands() const { return commands_; }
    bool has_current() const { return has_current_; }
    double current_index() const { return current_index_; }

private:
    void select(double position);

    std::vector<Command> commands_;
    bool has_current_ = false;
    double current_index_ = 1;  // counted from 1
    bool ready_ = true;
    bool finished_ = false;
};

}  // namespace qv::compat::game20::timeline
