/*
 * Runs queued actions back to back until a wait holds the queue up. Each update works on the
 * current command, and next() removes it so that its successor takes over the same index. Once the
 * queue has run empty or been cleared, updates do nothing until start() or reset(), even if
 * commands are added.
 */
#include "compat/game192/timeline.hpp"

#include <cmath>
#include <utility>

namespace qv::compat::game192::timeline {

Command Timeline::make_do(std::function<void()> action) {
    Command c;
    c.kind = Command::Kind::do_action;
    c.action = std::move(action);
    return c;
}

Command Timeline::make_wait(double frames) {
    Command c;
    c.kind = Command::Kind::wait;
    c.time = frames;
    c.current_time = frames;
    return c;
}

void Timeline::update(double ft) {
    if (finished_) return;
    ready_ = true;
    do {
        if (!has_current_) {
            finished_ = true;
            ready_ = false;
            break;
        }
        Command& c = commands_[current_index_ - 1];
        if (c.kind == Command::Kind::do_action) {
            // The action may change this timeline (and its storage): run a copy.
            std::function<void()> action = c.action;
            if (action) action();
            // A command the action inserted right after itself becomes current here and runs in
            // this same update.
            next();
        } else {
            ready_ = false;
            c.current_time -= ft;
            // With a wait of 5 and ticks of 1 the time left goes 4, 3, 2, and the wait ends on the
            // third tick. The command after it runs in the next update, since ready_ is now false.
            if (!(c.current_time - ft > ft)) {
                c.current_time = c.time;
                next();
            }
        }
    } while (ready_);
}

void Timeline::append(Command command) {
    commands_.push_back(std::move(command));
    if (!has_current_) {
        has_current_ = true;
        current_index_ = commands_.size();
    }
}

// The current index does not move, so inserting at the current position makes the new command the
// current one.
void Timeline::insert(std::size_t position, Command command) {
    if (position < 1) position = 1;
    if (position > commands_.size() + 1) position = commands_.size() + 1;
    commands_.insert(commands_.begin() + static_cast<std::ptrdiff_t>(position - 1), std::move(command));
    if (!has_current_) {
        has_current_ = true;
        current_index_ = position;
    }
}

void Timeline::append_do(std::function<void()> action) { append(make_do(std::move(action))); }
void Timeline::append_wait(double frames) { append(make_wait(frames)); }
// While a command is current, a later call lands in front of an earlier one. On an empty queue
// position 2 is clamped to 1.
void Timeline::at_start_do(std::function<void()> action) { insert(get_current_index() + 1, make_do(std::move(action))); }
void Timeline::at_start_wait(double frames) { insert(get_current_index() + 1, make_wait(frames)); }

void Timeline::next() {
    if (!has_current_) return;
    commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(current_index_ - 1));
    if (current_index_ > commands_.size()) has_current_ = false;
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

}  // namespace qv::compat::game192::timeline
