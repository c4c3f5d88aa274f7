#include "compat/game192/walls.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/numeric.hpp"
#include "log.hpp"

namespace qv::compat::game192::walls {

namespace {

using numeric::float_round;

const double degrees_per_radian = float_round(57.3);

std::array<double, 2> orbit(double angle, double distance) {
    return {float_round(std::cos(angle / degrees_per_radian) * distance),
            float_round(std::sin(angle / degrees_per_radian) * distance)};
}

// Every corner moved `d` towards the centre along its own direction: (x - x / m * d, y - y / m * d)
// with m its distance from the centre. Where the processor has paired arithmetic, two corners a
// step: the same correctly rounded operations, without one corner's square root and division
// waiting for the previous corner's.
std::array<double, 8> step_corners(const std::array<double, 8>& v, double d) {
    std::array<double, 8> out;
#if defined(__SSE2__)
    const __m128d dd = _mm_set1_pd(d);
    for (int c = 0; c < 4; c += 2) {
        const __m128d a = _mm_loadu_pd(&v[2 * c]), b = _mm_loadu_pd(&v[2 * c + 2]);
        const __m128d x = _mm_unpacklo_pd(a, b), y = _mm_unpackhi_pd(a, b);
        const __m128d m = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)));
        const __m128d nx = _mm_sub_pd(x, _mm_mul_pd(_mm_div_pd(x, m), dd));
        const __m128d ny = _mm_sub_pd(y, _mm_mul_pd(_mm_div_pd(y, m), dd));
        _mm_storeu_pd(&out[2 * c], _mm_unpacklo_pd(nx, ny));
        _mm_storeu_pd(&out[2 * c + 2], _mm_unpackhi_pd(nx, ny));
    }
#else
    for (int c = 0; c < 4; ++c) {
        const double x = v[2 * c], y = v[2 * c + 1];
        const double m = std::sqrt(x * x + y * y);
        out[2 * c] = x - x / m * d;
        out[2 * c + 1] = y - y / m * d;
    }
#endif
    return out;
}

}  // namespace

void Walls::set_level_data(const level::Level* level, double dm) {
    level_ = level;
    dm_ = dm;
}

void Walls::clear() {
    moving.clear();
    stopped.clear();
    duplicate_wall_count = 0;
    imaginary_walls = 0;
    tmp_wall_data_.clear();
    stopped_wall_radius = std::numeric_limits<double>::infinity();
    need_to_check_stopped = false;
}

double Walls::speed_mult_dm() const { return level_->number("speed_multiplier") * std::pow(dm_, 0.65); }

void Walls::wall(double side, double thickness) { spawn(side, thickness, speed_mult_dm(), 0, 0, 0); }

void Walls::wall_adj(double side, double thickness, double speed) {
    spawn(side, thickness, speed * speed_mult_dm(), 0, 0, 0);
}

void Walls::wall_acc(double side, double thickness, double speed, double accel, double min, double max) {
    const double m = speed_mult_dm();
    spawn(side, thickness, speed * m, accel, min * m, max * m);
}

double Walls::size() const {
    return static_cast<double>(moving.size()) + static_cast<double>(stopped.size()) + imaginary_walls +
           duplicate_wall_count;
}

void Walls::spawn(double side, double thickness, double speed, double accel, double min, double max) {
    side = numeric::round_to_even(side);
    if (std::isnan(thickness)) {
        log::Logger("compat.game192.walls")("Not spawning wall with NaN thickness!");
        return;
    }
    const double n = numeric::floored_mod(level_->number("sides"), 4294967296.0);
    const double angle_left = level_->number("wall_angle_left");
    const double angle_right = level_->number("wall_angle_right");
    const double skew_left = level_->number("wall_skew_left");
    const double skew_right = level_->number("wall_skew_right");
    const Key key{n, angle_left, angle_right, skew_left, skew_right, side, thickness, speed, accel, min, max};
    for (auto& [k, index] : tmp_wall_data_) {
        if (k == key) {  // NaN never compares equal
            moving[index].times += 1;
            duplicate_wall_count += 1;
            return;
        }
    }
    const double div = float_round(360 / n);
    const double angle = div * side;
    Wall w;
    const auto c4 = orbit(angle - div * 0.5, spawn_distance);
    const auto c3 = orbit(angle + div * 0.5, spawn_distance);
    const auto c2 = orbit(angle + div * 0.5 + angle_left, spawn_distance + thickness + skew_left);
    const auto c1 = orbit(angle - div * 0.5 + angle_right, spawn_distance + thickness + skew_right);
    w.vertices = {c1[0], c1[1], c2[0], c2[1], c3[0], c3[1], c4[0], c4[1]};
    w.speed = float_round(speed);
    w.accel = float_round(accel);
    w.min_speed = float_round(min);
    w.max_speed = float_round(max);
    moving.push_back(w);
    tmp_wall_data_.emplace_back(key, moving.size() - 1);
}

void Walls::update(double ft, double radius) {
    tmp_wall_data_.clear();
    const double q = radius * 0.65;
    for (std::size_t i = moving.size(); i-- > 0;) {
        Wall& w = moving[i];
        bool stopped_now = false;
        if (w.accel != 0) {
            w.speed += w.accel * ft;
            if (w.speed > w.max_speed) w.speed = w.max_speed;
            if (w.speed < w.min_speed) {
                w.speed = w.min_speed;
                if (w.min_speed == 0 && w.accel <= 0) stopped_now = true;
            }
        }
        int at_centre = 0, out = 0;
        const double d = w.speed * 5 * ft;
        const bool constant_speed = w.accel == 0;
        // Computed for every corner; a corner at the centre keeps its place.
        std::array<double, 8> v = w.vertices;
        const std::array<double, 8> moved = step_corners(v, d);
        for (int c = 0; c < 4; ++c) {
            const double x = v[2 * c], y = v[2 * c + 1];
            const double ax = numeric::int_abs(x), ay = numeric::int_abs(y);
            if (stopped_now) stopped_wall_radius = std::min({ax, ay, stopped_wall_radius});
            if (ax < q && ay < q) {
                ++at_centre;
                continue;
            }
            const double nx = moved[2 * c], ny = moved[2 * c + 1];
            const bool crossed = (nx > 0) != (x > 0) || (ny > 0) != (y > 0);
            v[2 * c] = nx;
            v[2 * c + 1] = ny;
            if (crossed && constant_speed) ++at_centre;
            if (ax > despawn_distance && ay > despawn_distance) ++out;
        }
        w.vertices = v;
        const bool gone = at_centre == 4 || out == 4;
        if (gone) {
            duplicate_wall_count -= w.times - 1;
            if (out == 4) imaginary_walls += 1;
        }
        if (stopped_now) stopped.push_back(w);
        if (stopped_now || gone) moving.erase(moving.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (stopped_wall_radius <= std::abs(q)) {
        stopped_wall_radius = std::numeric_limits<double>::infinity();
        for (std::size_t i = stopped.size(); i-- > 0;) {
            const Wall& w = stopped[i];
            int at_centre = 0, out = 0;
            for (int c = 0; c < 4; ++c) {
                const double ax = std::abs(w.vertices[2 * c]), ay = std::abs(w.vertices[2 * c + 1]);
                if (ax < q && ay < q) ++at_centre;
                else if (ax > despawn_distance && ay > despawn_distance) ++out;
                stopped_wall_radius = std::min(std::sqrt(ax * ax + ay * ay), stopped_wall_radius);
            }
            need_to_check_stopped = true;
            if (at_centre == 4 || out == 4) {
                if (out == 4) imaginary_walls += 1;
                duplicate_wall_count -= w.times - 1;
                stopped.erase(stopped.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    if (q > despawn_distance) imaginary_walls = 0;
}

}  // namespace qv::compat::game192::walls
