// The per-run status the 1.92 and 2.0 games keep alike: level time, time stop, pulse, beat
// pulse, 3D pulse, flash, radius, fast spin and the death flag. Reset at every start. The steps
// that touch only it, and its digest fields, are the same in both games.
#pragma once

#include "compat/legacy/digest.hpp"

namespace qv::compat::legacy::status {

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

// The flash fades by 3 a frame and stays within 0 to 255.
void fade_flash(status& st, double ft);
// The level time and the time to the next increment run on, unless time is stopped: then the
// stop counts down instead.
void advance_time(status& st, double ft);
// Appends the fields as "status.<name>", in the order of the struct.
void add_digest_fields(const status& st, digest::Fields& f);

}  // namespace qv::compat::legacy::status
