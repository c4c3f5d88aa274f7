/*
 * Divides elapsed frames between a pause countdown and the played and increment clocks.
 */
#include "compat/game21/status.hpp"

#include <cmath>

namespace qv::compat::game21::status {

void status::start() {
    reset_time();
    custom_score_ = 0.0;
    started = true;
}

void status::reset_time() {
    total_ = 0;
    played_ = 0;
    pause_ = 6;
    increment_ = 0;
}

void status::accumulate_frametime(double ft) {
    total_ += ft;
    // The tick that ends a pause belongs to it entirely: 0.5 left and ft = 1 give -0.5, and
    // played_ moves from the next tick.
    if (pause_ > 0) {
        pause_ -= ft;
    } else {
        played_ += ft;
        increment_ += ft;
    }
}

double status::get_current_tp() const { return std::floor((total_ / 60) * 1000); }

double status::get_time_tp() const { return std::floor((played_ / 60) * 1000); }

}  // namespace qv::compat::game21::status
