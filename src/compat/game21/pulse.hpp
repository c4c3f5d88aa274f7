// The pulse: zooms the whole view and scales the pivot radius.
#pragma once

#include "compat/game21/level_status.hpp"
#include "compat/game21/status.hpp"

namespace qv::compat::game21::pulse {

// Adds the level's initial delay (after onInit).
void init(status::status& st, const level_status::level_status& ls);
// One tick; `dm_factor` is difficulty_mult^0.12.
void update(status::status& st, const level_status::level_status& ls, double frametime, double dm_factor);
// zoom_factor / (pulse / pulse_min) with the setting `pulse` on, zoom_factor otherwise.
double get_zoom(const status::status& st, const level_status::level_status& ls, double zoom_factor,
                bool pulse_setting);

}  // namespace qv::compat::game21::pulse
