#include "compat/game21/camera_shake.hpp"

#include "compat/game21/random.hpp"
#include "compat/game21/visual_random.hpp"
#include "context.hpp"

namespace qv::compat::game21::camera_shake {

namespace {

struct State {
    Offset offset{0, 0};
};

State& state() { return qv::local<State>(); }

}  // namespace

void start(status::status& st, double camera_shake_mult) { st.camera_shake = 45 * camera_shake_mult; }

void update(status::status& st, double frametime) {
    auto& s = state();
    if (st.camera_shake <= 0) {
        s.offset = {0, 0};
        return;
    }
    st.camera_shake -= frametime;
    const double i = st.camera_shake;
    const double x = random::get_real(-i, i);
    const double y = random::get_real(-i, i);
    s.offset = {x, y};
}

Offset death_offset() { return state().offset; }

Offset apply(const status::status& st, const level_status::level_status& ls, const std::function<double()>& uniform) {
    Offset o = state().offset;
    if (!st.has_died && ls.camera_shake > 0) {
        const double r1 = uniform ? uniform() : visual_random::uniform();
        const double r2 = uniform ? uniform() : visual_random::uniform();
        o[0] += (r1 * 2 - 1) * ls.camera_shake;
        o[1] += (r2 * 2 - 1) * ls.camera_shake;
    }
    return o;
}

}  // namespace qv::compat::game21::camera_shake
