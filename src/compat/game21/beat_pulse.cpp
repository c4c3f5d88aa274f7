/*
 * Counts a delay down to the next beat, sets the beat pulse to its maximum there, lets it fall off
 * again and adds it to the radius.
 */
#include "compat/game21/beat_pulse.hpp"

namespace qv::compat::game21::beat_pulse {

void init(status::status& st, const level_status::level_status& ls) {
    st.beat_pulse_delay += ls.beat_pulse_initial_delay;
}

void update(status::status& st, const level_status::level_status& ls, double frametime, double dm_factor,
            bool beatpulse_setting) {
    if (beatpulse_setting && !ls.manual_beat_pulse_control.truthy()) {
        if (st.beat_pulse_delay <= 0) {
            st.beat_pulse = ls.beat_pulse_max;
            st.beat_pulse_delay = ls.beat_pulse_delay_max;
        } else {
            st.beat_pulse_delay -= frametime * dm_factor;
        }
        // Runs on the tick of the beat too, so the radius gets a pulse already one step below its
        // maximum.
        if (st.beat_pulse > 0) st.beat_pulse -= 2 * frametime * dm_factor * ls.beat_pulse_speed_mult;
    }
    const double base = beatpulse_setting ? ls.radius_min : 75;
    st.radius = base * (st.pulse / ls.pulse_min) + st.beat_pulse;
}

}  // namespace qv::compat::game21::beat_pulse
