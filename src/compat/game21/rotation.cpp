/*
 * Adds an extra, fading turn to the level's rotation while the fast spin timer runs.
 */
#include "compat/game21/rotation.hpp"

#include <cmath>

namespace qv::compat::game21::rotation {

namespace {

double sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace

double smootherstep(double e0, double e1, double x) {
    const double y = clamp((x - e0) / (e1 - e0), 0, 1);
    return y * y * y * (y * (y * 6 - 15) + 10);
}

void update(double& current_rotation, status::status& st, const level_status::level_status& ls, double frametime) {
    double turn = ls.rotation_speed * 10;
    if (st.fast_spin > 0) {
        // The share falls from 1 to 0 as the timer runs down from ls.fast_spin; the extra is at
        // most 17 / 3.5, and none when turn is 0.
        turn += std::abs((smootherstep(0, ls.fast_spin, st.fast_spin) / 3.5) * 17) * sign(turn);
        st.fast_spin -= frametime;
    }
    const double r = current_rotation + turn * frametime;
    // Floored division also wraps negative angles: -10 becomes 350.
    current_rotation = r - std::floor(r / 360) * 360;
}

}  // namespace qv::compat::game21::rotation
