// The 2.0 speed record: a speed with an optional acceleration between limits. The numbers are
// rounded to 32-bit floats when the record is made; updates compute in 64-bit.
#pragma once

namespace qv::compat::game20::speed_data {

struct speed_data {
    double speed = 0;
    double accel = 0;
    double min = 0;
    double max = 0;
    bool ping_pong = false;

    speed_data() = default;
    speed_data(double speed, double accel = 0, double min = 0, double max = 0, bool ping_pong = false);

    // Only while accel is not 0: speed += accel * ft, then clamped to max and then to min, a
    // ping-pong acceleration turning at each limit hit.
    void update(double ft);
};

}  // namespace qv::compat::game20::speed_data
