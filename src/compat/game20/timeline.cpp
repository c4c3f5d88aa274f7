/*
 * Runs a list of commands from a current position that counts from 1. An update goes through
 * actions until a wait or the end of the list stops it. Reaching the end marks the timeline
 * finished, and later updates do nothing until start or reset, even if commands are appended.
 */
#include "compat/game20/timeline.hpp"

#include <cmath>

namespace qv::compat::game20::timeline {

void Timeline::select(double position) {
    current_index_ = position;
    has_current_ = position >= 1 && position <= static_cast<double>(commands_.size()) && position == std::floor(position);
}

void Timeline::update(double ft) {
    if (finished_) return;
    ready_ = true;
    do {
        if (!has_current_) {
            stop();
            return;
        }
        const auto at = static_cast<std::size_t>(current_index_) - 1;
        if (commands_[at].kind == Command::Kind::do_action) {
            // A copy: the action may change this timeline's list.
            auto action = commands_[at].action;
            if (action) action();
            // Steps on from wherever the action left the position: an action that jumps to 3
            // continues at 4.
            next();
        } else {
            ready_ = false;
            Command& wait = commands_[at];
            wait.current_time -= ft;
            // `continue` goes to the loop's condition, and `ready_` is false, so the update ends.
            // A finished wait ends it too: after a wait of 3, at one frame per update, the next
            // command runs in the fourth update.
            if (wait.current_time > 0) continue;
            const double time = wait.time;
            next();
            // Rearms the countdown, so jumping back here waits the full length again.
            if (at < commands_.size()) commands_[at].current_time = time;
        }
    } while (ready_);
}

void Timeline::append_do(std::function<void()> action) {
    Command c;
    c.kind = Command::Kind::do_action;
    c.action = std::move(action);
    append(std::move(c));
}

void Timeline::append_wait(double frames) {
    Command c;
    c.kind = Command::Kind::wait;
    c.time = frames;
    c.current_time = frames;
    append(std::move(c));
}

void Timeline::append(Command command) {
    commands_.push_back(std::move(command));
    // After the end was passed, the new command becomes the current one.
    if (!has_current_) {
        has_current_ = true;
        current_index_ = static_cast<double>(commands_.size());
    }
}

void Timeline::reset() {
    start();
    for (auto& c : commands_) c.current_time = c.time;
    has_current_ = !commands_.empty();
    current_index_ = 1;
}

void Timeline::clear() {
    has_current_ = false;
    current_index_ = 1;
    commands_.clear();
    finished_ = true;
}

void Timeline::start() {
    finished_ = false;
    ready_ = true;
}

void Timeline::stop() {
    finished_ = true;
    ready_ = false;
}

void Timeline::next() {
    if (!has_current_) return;
    select(current_index_ + 1);
}

void Timeline::jump_to(double position) { select(position); }

double Timeline::get_current_index() const {
    if (!has_current_) return 1;
    if (current_index_ > static_cast<double>(commands_.size())) return -1;
    return current_index_;
}

}  // namespace qv::compat::game20::timeline
