// The level's parameters for a 2.1 attempt: defaults set at every start, then changed by the
// level script. Fields that the script stores unchanged (flags) keep the script's value as it was
// given; readers take its truthiness.
#pragma once

#include <map>
#include <string>

#include "platform/value.hpp"

namespace qv::compat::game21::level_status {

struct level_status {
    std::string beep_sound = "click.ogg";
    std::string level_up_sound = "increment.ogg";
    std::string swap_sound = "swap.ogg";
    std::string death_sound = "death.ogg";
    std::map<std::string, std::string> tracked_variables;
    bool score_overwritten = false;
    std::string score_overwrite;
    platform::Value sync_music_to_dm = false;
    platform::Value music_pitch = 1.0;  // the script may store anything here
    double speed_mult = 1;
    double player_speed_mult = 1;
    double speed_inc = 0;
    double speed_max = 0;
    double rotation_speed = 0;
    double rotation_speed_inc = 0;
    double rotation_speed_max = 0;
    double delay_mult = 1;
    double delay_inc = 0;
    double delay_min = 0;
    double delay_max = 0;
    double fast_spin = 0;
    double inc_time = 15;
    double pulse_min = 75;
    double pulse_max = 80;
    double pulse_speed = 0;
    double pulse_speed_r = 0;
    double pulse_delay_max = 0;
    double pulse_initial_delay = 0;
    double swap_cooldown_mult = 1;
    double beat_pulse_initial_delay = 0;
    double beat_pulse_max = 0;
    double beat_pulse_delay_max = 0;
    double beat_pulse_speed_mult = 1;
    double radius_min = 72;
    double wall_skew_left = 0;
    double wall_skew_right = 0;
    double wall_angle_left = 0;
    double wall_angle_right = 0;
    double wall_spawn_distance = 1600;
    double camera_shake = 0;
    double sides = 6;
    double sides_max = 6;
    double sides_min = 6;
    platform::Value swap_enabled = false;
    platform::Value tutorial_mode = false;
    platform::Value pseudo_3D_required = false;
    platform::Value shaders_required = false;
    platform::Value inc_enabled = true;
    platform::Value rnd_side_changes_enabled = true;
    platform::Value darken_uneven_background_chunk = true;
    platform::Value manual_pulse_control = false;
    platform::Value manual_beat_pulse_control = false;
    double current_increments = 0;

    // Every field back to its default.
    void reset(bool sync_music_to_dm_setting);
    bool has_speed_max_limit() const { return speed_max > 0; }
    bool has_delay_max_limit() const { return delay_max > 0; }
};

}  // namespace qv::compat::game21::level_status
