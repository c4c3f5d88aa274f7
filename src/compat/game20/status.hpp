// The per-run status of the 2.0 game: level time, time stop, pulse, beat pulse, 3D pulse, flash,
// radius, fast spin and the death flag. Reset at every start.
#pragma once

namespace qv::compat::game20::status {

struct status {
    double current_time = 0;    // seconds; the score
    double increment_time = 0;  // seconds since the last increment
    double time_stop = 50;      // frames of stopped time (every run begins with 100 ticks of it)
    double pulse = 75;
    double pulse_direction = 1;
    double pulse_delay = 0;
    double pulse_delay_half = 0;
    double beatpulse = 0;
    double beatpulse_delay = 0;
    double pulse_3D = 1;
    double pulse_3D_direction = 1;
    double flash_effect = 0;
    double radius = 75;
    double fast_spin = 0;
    bool has_died = false;

    void reset() { *this = status{}; }
};

}  // namespace qv::compat::game20::status
