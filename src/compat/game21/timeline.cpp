/*
 * Runs a list of steps against the time passed to `update`, going through as many as are done in
 * one call and stopping at the first wait that is not over. The position is counted from 1 and
 * finished steps stay in the list, so steps appended after the end are picked up by the next
 * `update`.
 */
#include "compat/game21/timeline.hpp"

#include <cmath>

namespace qv::compat::game21::timeline {

void timeline::clear(bool keep_position) {
    steps_.clear();
    if (!keep_position) position_ = 1;
}

void timeline::append_do(Action fn) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::do_fn;
    s->action = std::move(fn);
    steps_.push_back(std::move(s));
}

void timeline::append_wait_for(double ms) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::wait_for;
    s->duration = ms;
    steps_.push_back(std::move(s));
}

// The fraction is dropped: 1.2345 seconds wait 1234 ms.
void timeline::append_wait_for_seconds(double seconds) { append_wait_for(std::floor(seconds * 1000)); }

// 10 sixtieths are 166.67 ms and wait 166.
void timeline::append_wait_for_sixths(double sixtieths) { append_wait_for(std::floor((sixtieths / 60) * 1000)); }

void timeline::append_wait_until_fn(TimePoint fn) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::wait_until;
    s->until = std::move(fn);
    steps_.push_back(std::move(s));
}

bool timeline::update(double tp) {
    if (position_ > steps_.size()) return true;
    for (;;) {
        // This copy of the pointer keeps the step alive if its own action clears the list.
        std::shared_ptr<Step> step = steps_[position_ - 1];
        bool done = true;
        switch (step->kind) {
        case Step::Kind::do_fn:
            if (step->action) step->action();
            break;
        case Step::Kind::wait_for:
            // A wait starts when it is first reached, not when appended, and overshoot is not
            // carried over: a 100 ms wait begun at 0 and seen done at 112 starts a following wait
            // at 112.
            if (!step->start) step->start = tp;
            done = tp - *step->start >= step->duration;
            break;
        case Step::Kind::wait_until:
            done = tp >= (step->until ? step->until() : 0.0);
            break;
        }
        if (!done) return false;
        ++position_;
        // The count is read afresh: a step may have appended or cleared steps.
        if (position_ > steps_.size()) return true;
    }
}

void timeline::digest_into(const std::function<void(double)>& mix) const {
    mix(static_cast<double>(position_));
    mix(static_cast<double>(steps_.size()));
    for (const auto& step : steps_) {
        mix(static_cast<double>(step->kind));
        mix(step->duration);
        // -1 marks a wait not yet begun, distinct from one begun at 0.
        mix(step->start ? *step->start : -1);
    }
}

}  // namespace qv::compat::game21::timeline
