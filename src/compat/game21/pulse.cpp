/*
 * Moves the pulse back and forth between its minimum and maximum, with a pause counted in
 * pulse_delay, and turns it into a zoom. init adds to the delay that update then counts down.
 */
#include "compat/game21/pulse.hpp"

#include "compat/numeric.hpp"

namespace qv::compat::game21::pulse {

using numeric::float_round;

void init(status::status& st, const level_status::level_status& ls) { st.pulse_delay += ls.pulse_initial_delay; }

void update(status::status& st, const level_status::level_status& ls, double frametime, double dm_factor) {
    if (ls.manual_pulse_control.truthy()) return;
    if (st.pulse_delay <= 0) {
        const bool growing = st.pulse_direction > 0;
        const double step = growing ? ls.pulse_speed : -ls.pulse_speed_r;
        const double limit = growing ? ls.pulse_max : ls.pulse_min;
        st.pulse = float_round(st.pulse + step * frametime * dm_factor);
        // Clamping to the limit before turning keeps an overshoot out of the next sweep; only the
        // turn downwards sets a new delay.
        if ((growing && st.pulse >= limit) || (st.pulse_direction < 0 && st.pulse <= limit)) {
            st.pulse = limit;
            st.pulse_direction = -st.pulse_direction;
            if (st.pulse_direction < 0) st.pulse_delay = ls.pulse_delay_max;
        }
    }
    // Falls below 0 while the pulse moves, so it pauses only after the peak (and at the start).
    st.pulse_delay -= frametime * dm_factor;
}

double get_zoom(const status::status& st, const level_status::level_status& ls, double zoom_factor,
                bool pulse_setting) {
    // A pulse of 90 with a minimum of 75 gives 1.2, so the zoom factor is divided by 1.2.
    const double p = pulse_setting ? st.pulse / ls.pulse_min : 1;
    return zoom_factor / p;
}

}  // namespace qv::compat::game21::pulse
