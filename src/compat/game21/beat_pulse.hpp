// The beat pulse: widens the pivot radius in beats. It and the radius stay in double precision.
#pragma once

#include "compat/game21/level_status.hpp"
#include "compat/game21/status.hpp"

namespace qv::compat::game21::beat_pulse {

// Adds the level's initial delay (after the music segment's offset).
void init(status::status& st, const level_status::level_status& ls);
// One tick; also computes status `radius` from the previous tick's pulse.
void update(status::status& st, const level_status::level_status& ls, double frametime, double dm_factor,
            bool beatpulse_setting);

}  // namespace qv::compat::game21::beat_pulse
