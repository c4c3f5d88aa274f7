/*
 * Spawns walls as four-cornered shapes far out and moves them towards the centre each tick, until
 * they reach it, get too far away or come to a halt. Moving and halted walls live in separate
 * lists, and identical walls spawned between two updates share one entry with a count. The level
 * must be set before anything is spawned, because speeds and angles are read from it. The vector
 * and scalar paths of the update have to give identical results, so a change to one must be made
 * in the other.
 */
#include "compat/game192/walls.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "compat/numeric.hpp"
#include "log.hpp"

namespace qv::compat::game192::walls {

namespace {

using numeric::float_round;

// Not exactly 180 / pi: 360 degrees come out as about 6.2827 radians, slightly less than a full
// turn. A more exact constant would shift the corners of spawned walls.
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
        // Two x, y pairs are regrouped into one vector of x and one of y; the unpacking at the end
        // of the step restores the pairs.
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
        // A corner at (3, 4) with d = 1 has m = 5 and moves to (2.4, 3.2). A negative d moves it
        // outwards. A corner exactly at the centre divides 0 by 0 and gives NaN, which the caller
        // discards when it keeps corners near the centre in place.
        const double m = std::sqrt(x * x + y * y);
        out[2 * c] = x - x / m * d;
        out[2 * c + 1] = y - y / m * d;
    }
#endif
    return out;
}

#if defined(__x86_64__) || defined(__i386__)
#define QV_WALLS_AVX 1
// `a` where the comparison mask is set, else `b` (with plain bit operations: the compiler turns a
// blend of a comparison's mask into branches).
__attribute__((target("avx"), always_inline)) inline __m256d select4(__m256d mask, __m256d a, __m256d b) {
    return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
}

// numeric::int_abs of four values: beyond the 32-bit range -2147483648, NaN stays NaN.
__attribute__((target("avx"), always_inline)) inline __m256d int_abs4(__m256d t) {
    const __m256d low = _mm256_set1_pd(-2147483648.0), high = _mm256_set1_pd(2147483647.0);
    // Clearing the sign bit gives the absolute value, which is then rounded down: -3.7 becomes 3.
    const __m256d r =
        _mm256_round_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), t), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Values out of range turn into a large negative number, so such a coordinate compares as
    // small, not as far away. The ordered comparisons are false for NaN, which therefore passes
    // through from r.
    const __m256d beyond = _mm256_or_pd(_mm256_cmp_pd(t, high, _CMP_GT_OQ), _mm256_cmp_pd(t, low, _CMP_LE_OQ));
    return select4(beyond, low, r);
}

// One wall's four corners at once with the processor's four-wide arithmetic: the same correctly
// rounded operations as `step_corners` and the loop of `Walls::update` for a wall that does not
// stop in this tick, and the same counts of corners at the centre and far out.
__attribute__((target("avx"))) void move_corners_avx(std::array<double, 8>& v, double d, double q,
                                                     bool constant_speed, int& at_centre, int& out) {
    const __m256d a = _mm256_loadu_pd(&v[0]), b = _mm256_loadu_pd(&v[4]);
    // Corners in the order 1, 3, 2, 4: each corner's x and y in the same lane.
    const __m256d x = _mm256_unpacklo_pd(a, b), y = _mm256_unpackhi_pd(a, b);
    const __m256d dd = _mm256_set1_pd(d);
    const __m256d m = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)));
    const __m256d nx = _mm256_sub_pd(x, _mm256_mul_pd(_mm256_div_pd(x, m), dd));
    const __m256d ny = _mm256_sub_pd(y, _mm256_mul_pd(_mm256_div_pd(y, m), dd));
    const __m256d ax = int_abs4(x), ay = int_abs4(y);
    const __m256d qq = _mm256_set1_pd(q), far = _mm256_set1_pd(despawn_distance), zero = _mm256_setzero_pd();
    // Tests the position before this move, on both axes separately, so the centre zone is a square
    // and not a circle.
    const __m256d centre = _mm256_and_pd(_mm256_cmp_pd(ax, qq, _CMP_LT_OQ), _mm256_cmp_pd(ay, qq, _CMP_LT_OQ));
    const __m256d crossed =
        _mm256_or_pd(_mm256_xor_pd(_mm256_cmp_pd(nx, zero, _CMP_GT_OQ), _mm256_cmp_pd(x, zero, _CMP_GT_OQ)),
                     _mm256_xor_pd(_mm256_cmp_pd(ny, zero, _CMP_GT_OQ), _mm256_cmp_pd(y, zero, _CMP_GT_OQ)));
    const __m256d outside = _mm256_and_pd(_mm256_cmp_pd(ax, far, _CMP_GT_OQ), _mm256_cmp_pd(ay, far, _CMP_GT_OQ));
    const int at = _mm256_movemask_pd(centre);
    at_centre = __builtin_popcount(at);
    // Masking out the corners already at the centre keeps one corner from being counted twice. The
    // scalar loop gets the same effect by skipping the rest of its body for them.
    if (constant_speed) at_centre += __builtin_popcount(_mm256_movemask_pd(crossed) & ~at);
    out = __builtin_popcount(_mm256_movemask_pd(outside) & ~at);
    // A corner at the centre keeps its place.
    const __m256d ox = select4(centre, x, nx), oy = select4(centre, y, ny);
    _mm256_storeu_pd(&v[0], _mm256_unpacklo_pd(ox, oy));
    _mm256_storeu_pd(&v[4], _mm256_unpackhi_pd(ox, oy));
}

// The functions above are compiled for AVX whatever the build targets, so they may be called just
// when this returns true. The processor is asked once and the answer kept.
bool has_avx() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return yes;
}
#endif

}  // namespace

// The level is held by pointer and not owned: it has to outlive its use by the spawning methods.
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
    // Infinity means that no halted wall is near, so the second half of update is skipped.
    stopped_wall_radius = std::numeric_limits<double>::infinity();
    need_to_check_stopped = false;
}

// The exponent dampens the difficulty: a dm_ of 2 makes walls about 1.57 times as fast, not twice.
double Walls::speed_mult_dm() const { return level_->number("speed_multiplier") * std::pow(dm_, 0.65); }

void Walls::wall(double side, double thickness) { spawn(side, thickness, speed_mult_dm(), 0, 0, 0); }

void Walls::wall_adj(double side, double thickness, double speed) {
    spawn(side, thickness, speed * speed_mult_dm(), 0, 0, 0);
}

// The speed and both of its limits are scaled by the level's multiplier, but the acceleration is
// passed on as given.
void Walls::wall_acc(double side, double thickness, double speed, double accel, double min, double max) {
    const double m = speed_mult_dm();
    spawn(side, thickness, speed * m, accel, min * m, max * m);
}

// Counts more than is stored: three identical walls are one entry plus two duplicates, and walls
// dropped for being too far out stay in the sum as imaginary ones.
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
    // A negative side count wraps round: -1 becomes 4294967295.
    const double n = numeric::floored_mod(level_->number("sides"), 4294967296.0);
    const double angle_left = level_->number("wall_angle_left");
    const double angle_right = level_->number("wall_angle_right");
    const double skew_left = level_->number("wall_skew_left");
    const double skew_right = level_->number("wall_skew_right");
    // Holds the level's settings as well as the arguments, since a script may change the sides or
    // skew between two calls in one tick.
    const Key key{n, angle_left, angle_right, skew_left, skew_right, side, thickness, speed, accel, min, max};
    for (auto& [k, index] : tmp_wall_data_) {
        if (k == key) {  // NaN never compares equal
            // The stored index stays valid because spawning just appends to the list, and update
            // empties the lookup before it removes anything.
            moving[index].times += 1;
            duplicate_wall_count += 1;
            return;
        }
    }
    // With 6 sides div is 60, so side 1 is centred on 60 degrees and its inner corners lie at 30
    // and 90.
    const double div = float_round(360 / n);
    const double angle = div * side;
    Wall w;
    // Corners 4 and 3 form the inner edge at the spawn distance; 2 and 1 form the outer edge,
    // further out by the thickness. Angle and skew settings shift the outer corners alone.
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
#if QV_WALLS_AVX
    const bool avx = has_avx();
#endif
    // Runs backwards so that erasing an entry does not make the loop skip one.
    for (std::size_t i = moving.size(); i-- > 0;) {
        Wall& w = moving[i];
        bool stopped_now = false;
        if (w.accel != 0) {
            w.speed += w.accel * ft;
            // The lower limit is applied last, so it wins if the two limits contradict each other.
            if (w.speed > w.max_speed) w.speed = w.max_speed;
            if (w.speed < w.min_speed) {
                w.speed = w.min_speed;
                // With a speed of 0.3, an acceleration of -0.2 and a minimum of 0, ticks of 1 give
                // 0.1 and then -0.1, which is set to 0 and halts the wall. Reaching exactly 0 does
                // not halt it yet.
                if (w.min_speed == 0 && w.accel <= 0) stopped_now = true;
            }
        }
        int at_centre = 0, out = 0;
        const double d = w.speed * 5 * ft;
        const bool constant_speed = w.accel == 0;
#if QV_WALLS_AVX
        // A wall halting in this tick takes the scalar path, which also updates
        // stopped_wall_radius.
        if (avx && !stopped_now) {
            move_corners_avx(w.vertices, d, q, constant_speed, at_centre, out);
            if (at_centre == 4 || out == 4) {
                // The entry stood for w.times walls, of which all but one were counted as
                // duplicates: for three identical walls the count drops by 2.
                duplicate_wall_count -= w.times - 1;
                if (out == 4) imaginary_walls += 1;
                moving.erase(moving.begin() + static_cast<std::ptrdiff_t>(i));
            }
            continue;
        }
#endif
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
            // A fast corner can leap over the centre zone: from (3, 4) with d = 10 it lands on
            // (-3, -4). The change of sign counts it as arrived, which at constant speed keeps the
            // wall from flying out on the other side.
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
    // Halted walls do not move, so they need checking again just when the centre zone has grown
    // out to the nearest known corner.
    if (stopped_wall_radius <= std::abs(q)) {
        stopped_wall_radius = std::numeric_limits<double>::infinity();
        for (std::size_t i = stopped.size(); i-- > 0;) {
            const Wall& w = stopped[i];
            int at_centre = 0, out = 0;
            for (int c = 0; c < 4; ++c) {
                const double ax = std::abs(w.vertices[2 * c]), ay = std::abs(w.vertices[2 * c + 1]);
                if (ax < q && ay < q) ++at_centre;
                else if (ax > despawn_distance && ay > despawn_distance) ++out;
                // Replaces the rougher per-axis value noted when a wall halts with the straight
                // distance of the nearest corner.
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
    // Once the centre zone extends past the despawn distance, the walls lost far out no longer
    // count towards size().
    if (q > despawn_distance) imaginary_walls = 0;
}

}  // namespace qv::compat::game192::walls
