/*
 * Creates walls as four-cornered shapes at the spawn distance, moves them towards the centre each
 * tick, tests them against the player and hands them to the quad buffer. `wall` settles speed and
 * limits once, at creation; `update` then works from the stored wall and removes it when it has
 * arrived or left the field. Positions are held in doubles but rounded to single precision at
 * fixed points, and the order of operations decides the last bit. The SSE2 path must therefore
 * match the scalar one exactly.
 */
#include "compat/game21/walls.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/numeric.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/hue.hpp"
#include "compat/game21/math.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/script_number.hpp"
#include "compat/game21/style.hpp"

namespace qv::compat::game21::walls {

using numeric::float_round;
using script_number::number_or;

namespace {

// The angle is rounded before the cosine and sine, the product after; moving either rounding
// changes the stored corner.
void set_vertex(Wall& w, int k, double angle, double distance) {
    const double a = float_round(angle);
    w.vertices[2 * k] = float_round(std::cos(a) * distance);
    w.vertices[2 * k + 1] = float_round(std::sin(a) * distance);
}

}  // namespace

void Walls::wall(const level_status::level_status& ls, double speed_mult_dm, double difficulty_mult, const platform::Value& hue_modifier_v,
                 const platform::Value& side_v, const platform::Value& thickness_v, const platform::Value& speed_mult_v,
                 const platform::Value& acceleration_v, const platform::Value& min_speed_v,
                 const platform::Value& max_speed_v, const platform::Value& ping_pong_v,
                 const platform::Value& curving_v, const platform::Value& speed_data_wall_thing_v) {
    // Every argument is checked before anything changes, so a bad one creates no wall.
    const double side_raw = script_number::require_number(side_v, "wall side");
    const double thickness = number_or(thickness_v, 0, "wall thickness");
    const double hue_modifier = number_or(hue_modifier_v, 0, "wall hue modifier");
    const double speed_mult = number_or(speed_mult_v, 1, "wall speed");
    double acceleration = number_or(acceleration_v, 0, "wall acceleration");
    double min_speed = number_or(min_speed_v, 0, "wall minimum speed");
    double max_speed = number_or(max_speed_v, 0, "wall maximum speed");
    const bool curving = curving_v.truthy();

    // Rounds towards zero: 2.7 becomes 2 and -2.7 becomes -2. The side is not wrapped, so with 6
    // sides, side 7 lies in the direction of side 1.
    const double side = side_raw > 0 ? std::floor(side_raw) : std::ceil(side_raw);
    const double distance = ls.wall_spawn_distance;
    // Half the angle of one side. With 6 sides it is 30 degrees, so side 1 is centred on 60 and
    // spans 30 to 90.
    const double div = std::numbers::pi / ls.sides;
    const double angle = float_round((div * 2) * side);

    Wall w;
    // Corners run round the outline: 0 and 1 are the near edge, 2 and 3 the far edge in reverse.
    // The angle and skew offsets of the status touch the far edge only.
    set_vertex(w, 0, angle - div, distance);
    set_vertex(w, 1, angle + div, distance);
    set_vertex(w, 2, (angle + div) + ls.wall_angle_left, (distance + thickness) + ls.wall_skew_left);
    set_vertex(w, 3, (angle - div) + ls.wall_angle_right, (distance + thickness) + ls.wall_skew_right);

    double speed = speed_mult;
    // For a curving wall `speed` is a turning rate and stays unscaled; its inward movement uses
    // `old_speed`, which holds the level's multiplier.
    if (!curving) {
        speed = speed_mult * speed_mult_dm;
        if (!speed_data_wall_thing_v.truthy()) {
            min_speed *= speed_mult_dm;
            max_speed *= speed_mult_dm;
            acceleration /= std::pow(difficulty_mult, 0.65);
        }
    }
    w.speed = speed;
    w.accel = acceleration;
    w.min_speed = min_speed;
    w.max_speed = max_speed;
    w.hue_modifier = hue_modifier;
    // Multiplied into the acceleration at a speed limit: -1 turns it round, 1 leaves it pushing
    // against the limit.
    w.ping_pong = ping_pong_v.truthy() ? -1 : 1;
    w.old_speed = speed_mult_dm;
    w.curving = curving;
    walls_.push_back(w);
}

namespace {

// Moves the wall's vertices `step` towards the centre, each along its own direction; vertices
// within `half` of the centre on both axes stay. Returns the number of such vertices and, in
// `out_of_bounds`, how many of the others lie beyond `outer` on an axis.
int step_vertices_scalar(Wall& w, double step, double half, double outer, int& out_of_bounds) {
    int on_centre = 0;
    out_of_bounds = 0;
    for (int k = 0; k < 4; ++k) {
        double& x = w.vertices[2 * k];
        double& y = w.vertices[2 * k + 1];
        // Strict comparison: a vertex exactly at `half` still moves. With a positive `half` this
        // also keeps m from being 0 below.
        if (std::abs(x) < half && std::abs(y) < half) {
            ++on_centre;
            continue;
        }
        if (std::abs(x) > outer || std::abs(y) > outer) ++out_of_bounds;
        // For (30, 40) and step 5, m is 50 and the vertex moves to (27, 36). A negative step moves
        // it outwards. Keep the grouping of divide, multiply and subtract the same as in
        // `step_pair`.
        const double m = std::sqrt(x * x + y * y);
        const double nx = float_round(x - ((x / m) * step));
        const double ny = float_round(y - ((y / m) * step));
        x = nx;
        y = ny;
    }
    return on_centre;
}

#if defined(__SSE2__)
// The same step for two vertices at once: every lane does the scalar operations in the scalar
// order, each correctly rounded, so the results are the same bits. Results that leave the float
// range (or are NaN) go back to the scalar code, which handles them one by one.
struct Pair {
    __m128d x, y;
};

// Returns false, leaving `p` unchanged, when a moving vertex has a result outside the float range
// or NaN. The masks hold one bit per vertex.
inline bool step_pair(Pair& p, __m128d step, __m128d half, __m128d outer, int& centre_mask, int& oob_mask) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d ax = _mm_andnot_pd(sign, p.x), ay = _mm_andnot_pd(sign, p.y);
    const __m128d centre = _mm_and_pd(_mm_cmplt_pd(ax, half), _mm_cmplt_pd(ay, half));
    centre_mask = _mm_movemask_pd(centre);
    // Centre vertices are taken out because the scalar loop skips them before its bounds test.
    oob_mask = _mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(ax, outer), _mm_cmpgt_pd(ay, outer))) & ~centre_mask;
    const __m128d m = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(p.x, p.x), _mm_mul_pd(p.y, p.y)));
    const __m128d nx = _mm_sub_pd(p.x, _mm_mul_pd(_mm_div_pd(p.x, m), step));
    const __m128d ny = _mm_sub_pd(p.y, _mm_mul_pd(_mm_div_pd(p.y, m), step));
    const __m128d largest = _mm_set1_pd(std::numeric_limits<float>::max());
    const __m128d in_range = _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, nx), largest),
                                        _mm_cmple_pd(_mm_andnot_pd(sign, ny), largest));
    // A centre lane may fail the range test, since its result is discarded: a vertex at (0, 0)
    // divides 0 by 0 and gives NaN, yet needs no fallback.
    if ((_mm_movemask_pd(in_range) | centre_mask) != 3) return false;
    const __m128d rx = _mm_cvtps_pd(_mm_cvtpd_ps(nx)), ry = _mm_cvtps_pd(_mm_cvtpd_ps(ny));
    // Centre lanes keep their old coordinates, the others take the result rounded through float.
    p.x = _mm_or_pd(_mm_and_pd(centre, p.x), _mm_andnot_pd(centre, rx));
    p.y = _mm_or_pd(_mm_and_pd(centre, p.y), _mm_andnot_pd(centre, ry));
    return true;
}

int step_vertices(Wall& w, double step, double half, double outer, int& out_of_bounds) {
    double* v = w.vertices.data();
    const __m128d a = _mm_loadu_pd(v), b = _mm_loadu_pd(v + 2), c = _mm_loadu_pd(v + 4), d = _mm_loadu_pd(v + 6);
    // Regroups (x0, y0) and (x1, y1) into (x0, x1) and (y0, y1), so that one lane is one vertex.
    Pair p01{_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)};
    Pair p23{_mm_unpacklo_pd(c, d), _mm_unpackhi_pd(c, d)};
    const __m128d s = _mm_set1_pd(step), h = _mm_set1_pd(half), o = _mm_set1_pd(outer);
    int c01, c23, o01, o23;
    // The first pair may already have moved when the second fails, but only in the local copy; the
    // wall is written further down, so the scalar code starts from the original vertices.
    if (!step_pair(p01, s, h, o, c01, o01) || !step_pair(p23, s, h, o, c23, o23)) {
        return step_vertices_scalar(w, step, half, outer, out_of_bounds);
    }
    _mm_storeu_pd(v, _mm_unpacklo_pd(p01.x, p01.y));
    _mm_storeu_pd(v + 2, _mm_unpackhi_pd(p01.x, p01.y));
    _mm_storeu_pd(v + 4, _mm_unpacklo_pd(p23.x, p23.y));
    _mm_storeu_pd(v + 6, _mm_unpackhi_pd(p23.x, p23.y));
    // Number of set bits in a two-bit mask: 3, both vertices, counts 2.
    constexpr int bits[4] = {0, 1, 1, 2};
    out_of_bounds = bits[o01] + bits[o23];
    return bits[c01] + bits[c23];
}
#else
int step_vertices(Wall& w, double step, double half, double outer, int& out_of_bounds) {
    return step_vertices_scalar(w, step, half, outer, out_of_bounds);
}
#endif

}  // namespace

void Walls::update(const level_status::level_status& ls, double frametime, double radius) {
    const double half = 0.5 * radius;
    const double outer = ls.wall_spawn_distance * 1.1;
    // Runs backwards so that erasing shifts only walls already handled.
    for (std::size_t idx = walls_.size(); idx-- > 0;) {
        Wall& w = walls_[idx];
        // Limits are applied only under acceleration; a wall without it keeps a speed outside
        // them.
        if (w.accel != 0) {
            w.speed += w.accel * frametime;
            if (w.speed > w.max_speed) {
                w.speed = w.max_speed;
                w.accel = w.accel * w.ping_pong;
            } else if (w.speed < w.min_speed) {
                w.speed = w.min_speed;
                w.accel = w.accel * w.ping_pong;
            }
        }
        const double s = w.curving ? w.old_speed : w.speed;
        const double step = float_round((s * 5) * frametime);
        int out_of_bounds = 0;
        const int on_centre = step_vertices(w, step, half, outer, out_of_bounds);
        // Both counts describe the vertices before this step. All four must agree, so a thick new
        // wall survives: spawned at 1600 the bound is 1760, and a far edge at 1900 is outside
        // while the near edge is not.
        if (on_centre == 4 || out_of_bounds == 4) {
            walls_.erase(walls_.begin() + static_cast<std::ptrdiff_t>(idx));
            continue;
        }
        if (w.curving && w.speed != 0) {
            // Radians: speed 3 at frametime 1 turns the wall by 0.05 about the origin. All four
            // vertices turn, including those held at the centre, and the results are not rounded
            // here.
            const double angle = w.speed / 60 * frametime;
            const double c = std::cos(angle), sn = std::sin(angle);
            for (int k = 0; k < 4; ++k) {
                const double x = w.vertices[2 * k], y = w.vertices[2 * k + 1];
                w.vertices[2 * k] = x * c - y * sn;
                w.vertices[2 * k + 1] = x * sn + y * c;
            }
        }
    }
}

// True means the player could not be freed from a wall. Being inside one just after a swap counts
// at once, without trying a push.
bool Walls::handle_collision(double movement_dir, double frametime, player::Player& player, double radius) {
    const double r2 = radius * radius + 8;
    bool hit = false;
    // A push moves the player but never changes the list, so indexing stays valid.
    for (std::size_t i = 0; i < walls_.size(); ++i) {
        // Read again for each wall, because an earlier push may have moved the player.
        const auto pos = player.get_position();
        if (!math::point_in_four_vertex_polygon(walls_[i].vertices, pos.x, pos.y)) continue;
        if (player.get_just_swapped()) return true;
        if (player.wall_push(movement_dir, radius, walls_[i], r2, frametime)) return true;
        hit = true;
    }
    // A push out of one wall can end inside another that was already passed, so the final position
    // is tested against the whole list.
    if (hit) {
        const auto pos = player.get_position();
        for (const auto& w : walls_) {
            if (math::point_in_four_vertex_polygon(w.vertices, pos.x, pos.y)) return true;
        }
    }
    return false;
}

void Walls::draw(const style::Style& style, dynamic_quads::Quads& quads, bool black_and_white) const {
    auto color = style.get_wall_color();
    if (black_and_white) color[0] = color[1] = color[2] = 255;
    for (const auto& w : walls_) {
        // The transform gets no alpha, so the style's own alpha reaches the quad only when the
        // modifier is 0.
        const auto c = w.hue_modifier == 0 ? color : hue::transform(w.hue_modifier, color[0], color[1], color[2]);
        const auto& v = w.vertices;
        quads.add_quad(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], c[0], c[1], c[2], c[3]);
    }
}

}  // namespace qv::compat::game21::walls
