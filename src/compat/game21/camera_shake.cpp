/*
 * Uses one number of the status, `camera_shake`, both as the time left and as the reach of the
 * death shake, so the offsets narrow as it runs out.
 */
#include "compat/game21/camera_shake.hpp"

#include "compat/game21/visual_random.hpp"

namespace qv::compat::game21::camera_shake {

void start(status::status& st, double camera_shake_mult) { st.camera_shake = 45 * camera_shake_mult; }

void update(Offset& death_offset, status::status& st, random::Generator& generator, double frametime) {
    if (st.camera_shake <= 0) {
        death_offset = {0, 0};
        return;
    }
    // Lowered before the draws, so the last running tick may draw from a reversed range: 0.1 less
    // a frametime of 0.25 makes it (0.15, -0.15).
    st.camera_shake -= frametime;
    const double i = st.camera_shake;
    const double x = generator.get_real(-i, i);
    const double y = generator.get_real(-i, i);
    death_offset = {x, y};
}

Offset apply(const Offset& death_offset, const status::status& st, const level_status::level_status& ls,
             const std::function<double()>& uniform) {
    Offset o = death_offset;
    if (!st.has_died && ls.camera_shake > 0) {
        const double r1 = uniform ? uniform() : visual_random::uniform();
        const double r2 = uniform ? uniform() : visual_random::uniform();
        o[0] += (r1 * 2 - 1) * ls.camera_shake;
        o[1] += (r2 * 2 - 1) * ls.camera_shake;
    }
    return o;
}

}  // namespace qv::compat::game21::camera_shake
