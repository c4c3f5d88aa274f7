#include "compat/game21/timer.hpp"

namespace qv::compat::game21::timer {

bool timer::update(double frametime, std::optional<double> target) {
    if (target) time = *target;
    const double increment = running ? frametime : 0;
    current += increment;
    total += increment;
    // Compared also while paused: a lowered target fires without adding time.
    if (current < time) return false;
    ticks += 1;
    current = 0;  // the overshoot is dropped
    running = loop;
    return true;
}

void timer::restart(std::optional<double> target) {
    if (target) time = *target;
    current = 0;
    resume();
}

}  // namespace qv::compat::game21::timer
