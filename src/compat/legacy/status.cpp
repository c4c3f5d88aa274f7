/*
 * Advances the run's timers and flash by a frame time `ft` counted in sixtieths of a second, and
 * lists the status as named numbers for the digest.
 */
#include "compat/legacy/status.hpp"

namespace qv::compat::legacy::status {

void fade_flash(status& st, double ft) {
    if (st.flash_effect > 0) st.flash_effect -= 3 * ft;
    // With `ft` 1, a flash of 2 drops to -1 and is held at 0, while 300 drops to 297 and is held
    // at 255.
    st.flash_effect = st.flash_effect < 0 ? 0 : st.flash_effect > 255 ? 255 : st.flash_effect;
}

void advance_time(status& st, double ft) {
    if (st.time_stop <= 0) {
        st.current_time += ft / 60;
        st.increment_time += ft / 60;
    } else {
        // A step that overshoots is not credited to the level time: a stop of 0.5 with `ft` 1 ends
        // at -0.5, and time runs from the next call.
        st.time_stop -= ft;
    }
}

void add_digest_fields(const status& st, digest::Fields& f) {
    for (auto [name, v] : {std::pair{"current_time", st.current_time}, {"increment_time", st.increment_time},
                           {"time_stop", st.time_stop}, {"pulse", st.pulse}, {"pulse_direction", st.pulse_direction},
                           {"pulse_delay", st.pulse_delay}, {"pulse_delay_half", st.pulse_delay_half},
                           {"beatpulse", st.beatpulse}, {"beatpulse_delay", st.beatpulse_delay},
                           {"pulse_3D", st.pulse_3D}, {"pulse_3D_direction", st.pulse_3D_direction},
                           {"flash_effect", st.flash_effect}, {"radius", st.radius}, {"fast_spin", st.fast_spin},
                           {"has_died", static_cast<double>(st.has_died)}})
        f.emplace_back(std::string("status.") + name, v);
}

}  // namespace qv::compat::legacy::status
