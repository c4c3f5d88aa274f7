// The run-time status of a 2.1 attempt: pulses, flash, radius, fast spin, death shake, death, and
// the time counters (all in frames, double precision).
#pragma once

#include "platform/value.hpp"

namespace qv::compat::game21::status {

struct status {
    double pulse = 75;
    double pulse_direction = 1;
    double pulse_delay = 0;
    double beat_pulse = 0;
    double beat_pulse_delay = 0;
    double pulse3D = 1;
    double pulse3D_direction = 1;
    double flash_effect = 0;
    double radius = 75;
    double fast_spin = 0;
    double camera_shake = 0;
    bool has_died = false;
    bool started = false;
    platform::Value show_player_trail = true;

    // Every field and counter to its default.
    void reset_all_data() { *this = status{}; }
    // reset_time(); custom score 0; started.
    void start();
    void reset_time();
    void accumulate_frametime(double ft);
    bool is_time_paused() const { return pause_ > 0; }
    void pause_time(double seconds) { pause_ += seconds * 60; }
    void reset_increment_time() { increment_ = 0; }
    double get_increment_time_seconds() const { return increment_ / 60; }
    double get_time_seconds() const { return played_ / 60; }
    // Milliseconds: divided by 60 first, then times 1000, then floored.
    double get_current_tp() const;
    double get_time_tp() const;
    double get_level_start_tp() const { return 0; }
    void update_custom_score(platform::Value v) { custom_score_ = std::move(v); }
    const platform::Value& get_custom_score() const { return custom_score_; }
    double get_total_accumulated_frametime() const { return total_; }
    double get_total_accumulated_frametime_in_seconds() const { return total_ / 60; }
    double get_played_accumulated_frametime() const { return played_; }
    double get_played_accumulated_frametime_in_seconds() const { return played_ / 60; }

private:
    double total_ = 0;
    double played_ = 0;
    double pause_ = 6;
    double increment_ = 0;
    platform::Value custom_score_ = 0.0;
};

}  // namespace qv::compat::game21::status
