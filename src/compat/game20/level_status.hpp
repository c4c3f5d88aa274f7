// The parameters a 2.0 level script sets through its `l_` functions and that the tick, the walls
// and the player read. Reset at every start, before the script runs.
#pragma once

#include <map>
#include <string>

namespace qv::compat::game20::level_status {

struct level_status {
    double speed_mult = 1;
    double speed_inc = 0;
    double rotation_speed = 0;
    double rotation_speed_inc = 0;
    double rotation_speed_max = 0;
    double delay_mult = 1;
    double delay_inc = 0;
    double fast_spin = 0;
    double inc_time = 15;  // seconds
    double pulse_min = 75;
    double pulse_max = 80;
    double pulse_speed = 0;
    double pulse_speed_r = 0;
    double pulse_delay_max = 0;
    double pulse_delay_half_max = 0;  // no script function sets it
    double beat_pulse_max = 0;
    double beat_pulse_delay_max = 0;
    double radius_min = 72;
    double wall_skew_left = 0;
    double wall_skew_right = 0;
    double wall_angle_left = 0;
    double wall_angle_right = 0;
    // Kept as the script set them (rounded, no minimum); only set_sides applies the minimum 3.
    double sides = 6;
    double sides_min = 6;
    double sides_max = 6;
    bool swap_enabled = false;
    bool tutorial_mode = false;
    bool inc_enabled = true;
    bool rnd_side_changes_enabled = true;
    std::map<std::string, std::string> tracked_variables;

    void reset() { *this = level_status{}; }
};

}  // namespace qv::compat::game20::level_status
