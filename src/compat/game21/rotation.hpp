// The camera rotation, with its fast spin after each difficulty increment.
#pragma once

#include "compat/game21/level_status.hpp"
#include "compat/game21/status.hpp"

namespace qv::compat::game21::rotation {

// y^3 (y (6y - 15) + 10) with y = clamp((x - e0) / (e1 - e0), 0, 1).
double smootherstep(double e0, double e1, double x);
// One tick; `current_rotation` (degrees, kept in [0, 360)) is the game record's.
void update(double& current_rotation, status::status& st, const level_status::level_status& ls, double frametime);
// The angle in degrees by which the frame rotates the drawing transform.
inline double apply(double current_rotation) { return -current_rotation; }

}  // namespace qv::compat::game21::rotation
