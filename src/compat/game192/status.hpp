// The per-run status block of the 1.92 game, reset at every start.
#pragma once

namespace qv::compat::game192::status {

struct status {
    double current_time = 0;    // level time in seconds: the score
    double increment_time = 0;  // seconds since the last difficulty increment
    double time_stop = 50;      // frames of stopped level time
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
    bool random_side_changes_enabled = true;
    bool increment_enabled = true;
    bool must_restart = false;

    void reset() { *this = status{}; }
};

}  // namespace qv::compat::game192::status
