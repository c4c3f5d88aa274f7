// An ordered list of steps (do something; wait some milliseconds; wait until a time point) run
// against a clock of whole milliseconds. The fixed tick drives it, so its arithmetic decides on
// which tick things happen.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::compat::game21::timeline {

class timeline {
public:
    using Action = std::function<void()>;
    using TimePoint = std::function<double()>;

    // Removes every step; the position returns to the first step unless `keep_position`.
    void clear(bool keep_position = false);
    void append_do(Action fn);
    void append_wait_for(double ms);
    // floor(seconds * 1000) milliseconds.
    void append_wait_for_seconds(double seconds);
    // floor((sixtieths / 60) * 1000) milliseconds.
    void append_wait_for_sixths(double sixtieths);
    void append_wait_until_fn(TimePoint fn);

    std::size_t size() const { return steps_.size(); }
    // Index of the next step to evaluate, counted from 1.
    std::size_t position() const { return position_; }

    // Runs steps at time point `tp` until one is not done; true once past the last step.
    bool update(double tp);
    // The numbers that decide its next steps (position, the steps' kinds, durations and wait
    // starts), for the game's digest.
    void digest_into(const std::function<void(double)>& mix) const;

private:
    struct Step {
        enum class Kind { do_fn, wait_for, wait_until } kind;
        Action action;
        TimePoint until;
        double duration = 0;
        std::optional<double> start;
    };

    // Steps are shared so that one running can clear or extend the list under itself.
    std::vector<std::shared_ptr<Step>> steps_;
    std::size_t position_ = 1;
};

}  // namespace qv::compat::game21::timeline
