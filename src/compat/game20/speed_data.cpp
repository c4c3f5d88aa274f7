/*
 * Changes a speed by its acceleration and holds it between two limits.
 */
#include "compat/game20/speed_data.hpp"

#include "compat/numeric.hpp"

namespace qv::compat::game20::speed_data {

using numeric::float_round;

speed_data::speed_data(double speed, double accel, double min, double max, bool ping_pong)
    : speed(float_round(speed)), accel(float_round(accel)), min(float_round(min)), max(float_round(max)),
      ping_pong(ping_pong) {}

// With an acceleration the limits count even when left at their default 0: speed 5 with
// acceleration 1 drops to 0 at the first update.
void speed_data::update(double ft) {
    if (accel == 0) return;
    speed += accel * ft;
    if (speed > max) {
        speed = max;
        if (ping_pong) accel = -accel;
    }
    if (speed < min) {
        speed = min;
        if (ping_pong) accel = -accel;
    }
}

}  // namespace qv::compat::game20::speed_data
