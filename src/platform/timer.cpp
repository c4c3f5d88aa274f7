/*
 * Expresses the steady clock as seconds in a double and measures frame times as the difference
 * between two readings.
 */
#include "platform/timer.hpp"

#include <chrono>
#include <thread>

namespace qv::platform::timer {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep(double seconds) {
    // Zero, negative and NaN durations return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

FrameTimer::FrameTimer() : last_(now()) {}

void FrameTimer::step() {
    double t = now();
    delta_ = t - last_;
    last_ = t;
}

}  // namespace qv::platform::timer
