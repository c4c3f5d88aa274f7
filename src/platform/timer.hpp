// Monotonic time and sleeping.
#pragma once

namespace qv::platform::timer {

// Seconds on a monotonic clock with an arbitrary origin.
double now();
void sleep(double seconds);

// The frame timer: `step` measures the time since the previous step.
class FrameTimer {
public:
    FrameTimer();
    void step();
    double delta() const { return delta_; }

private:
    double last_;
    double delta_ = 0;
};

}  // namespace qv::platform::timer
