/*
 * Moves the player along a circle around the centre, resolves its contact with walls and emits its
 * geometry. Within a tick the order matters: update saves the old angle, update_input_movement
 * turns the angle, and update_position derives from both the position, the previous position and
 * the reach of an escape. The pushes read these and write a corrected position back through
 * settle, which turns it into an angle again.
 */
#include "compat/game21/player.hpp"

#include <cmath>
#include <numbers>

#include "compat/game21/custom_walls.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/hue.hpp"
#include "compat/game21/style.hpp"
#include "compat/game21/walls.hpp"

namespace qv::compat::game21::player {

namespace {

constexpr double triangle_width_range = 4.5;
// Largest cosine between push and radius at which a push still counts. At (100, 0) a push of (0,
// 5) gives 0 and is kept, while (1, 5) gives about 0.196 and is dropped.
constexpr double push_direction_threshold = 0.15;
constexpr double escape_allowance = 32;
constexpr double kill_pull_back_threshold = 24;
constexpr double one_point_threshold = 0.0001;
constexpr double tilt_angle = 24;
constexpr double back_corner_angle = 100;

double radians(double deg) { return deg * deg_to_rad; }

double move_towards(double value, double target, double step) {
    if (value < target) return std::min(value + step, target);
    if (value > target) return std::max(value - step, target);
    return value;
}

double smooth_step(double x) {
    x = x < 0 ? 0 : (x > 1 ? 1 : x);
    return x * x * (3 - 2 * x);
}

// The zero vector stays zero instead of dividing by 0, so a point that was not displaced gets no
// padding.
Point unit(const Point& v) {
    if (v.x == 0 && v.y == 0) return {0, 0};
    const double m = std::sqrt(v.x * v.x + v.y * v.y);
    return {v.x / m, v.y / m};
}

double squared_distance(const Point& a, const Point& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

Point vertex(std::span<const double, 8> v, int i) { return {v[2 * i], v[2 * i + 1]}; }

// The killing side as an edge end: nil counts as `nil_as`, anything but 0..3 matches no edge.
int killing_side_index(const platform::Value& side, int nil_as) {
    if (side.is_nil()) return nil_as;
    double d;
    if (side.is_number()) d = side.as_number();
    else if (side.is_uint64()) d = static_cast<double>(side.as_uint64());
    else return -1;
    if (d == 0 || d == 1 || d == 2 || d == 3) return static_cast<int>(d);
    return -1;
}

}  // namespace

// Puts p1 + t * (p2 - p1) into the circle's equation and solves the quadratic for t. For (-10, 6),
// (10, 6) and r2 = 100, a = 400, b = -400 and c = 36, so the root is 320, t is 0.9 and 0.1, and
// the points are (8, 6) and (-8, 6). As t is not held to 0..1, a point may lie beyond the edge's
// ends.
Intersections get_line_circle_intersection(const Point& p1, const Point& p2, double r2) {
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double a = dx * dx + dy * dy;
    const double b = 2 * (dx * p1.x + dy * p1.y);
    const double c = p1.x * p1.x + p1.y * p1.y - r2;
    const double delta = b * b - 4 * a * c;
    Intersections out;
    const auto at = [&](double t) { return Point{p1.x + t * dx, p1.y + t * dy}; };
    if (delta < 0) return out;
    if (delta < one_point_threshold) {
        out.count = 1;
        out.points[0] = at(-b / (2 * a));
        return out;
    }
    const double root = std::sqrt(delta);
    out.count = 2;
    out.points[0] = at((-b + root) / (2 * a));
    out.points[1] = at((-b - root) / (2 * a));
    return out;
}

std::optional<Point> get_closest_line_circle_intersection(const Point& p1, const Point& p2, double r2,
                                                          const Point& ref) {
    const auto found = get_line_circle_intersection(p1, p2, r2);
    if (found.count == 0) return std::nullopt;
    if (found.count == 1) return found.points[0];
    return squared_distance(found.points[1], ref) < squared_distance(found.points[0], ref) ? found.points[1]
                                                                                            : found.points[0];
}

void Player::reset(double swap_cooldown, double size, double speed, double focus_speed) {
    start_pos_ = pos_ = pre_push_pos_ = last_pos_ = {0, 0};
    hue_ = 0;
    angle_ = last_angle_ = 0;
    size_ = size;
    speed_ = speed;
    focus_speed_ = focus_speed;
    dead_ = just_swapped_ = forced_move_ = false;
    radius_ = 0;
    max_safe_distance_ = 0;
    current_speed_ = 0;
    triangle_width_ = 3;
    triangle_width_transition_time_ = 0;
    swap_timer_ = timer::timer(swap_cooldown, true);
    swap_blink_timer_ = timer::timer(6, true);
    dead_effect_timer_ = timer::timer(80, false);
    curr_tilted_angle_ = 0;
    color_ = death_effect_color_ = {0, 0, 0, 0};
    collision_polygon_ = {};
}

void Player::update(bool focused, bool swap_enabled, double frametime) {
    auto& t = triangle_width_transition_time_;
    // A full change of focus takes ten frame units. Halfway, at t = 0.5, smooth_step gives 0.5 and
    // the width is 2.25.
    if (focused && t < 1) t = move_towards(t, 1, frametime * 0.1);
    else if (!focused && t > 0) t = move_towards(t, 0, frametime * 0.1);
    triangle_width_ = triangle_width_range * (1 - smooth_step(t));

    if (dead_effect_timer_.running) {
        dead_effect_timer_.update(frametime);
        hue_ += 18 * frametime;
        if (hue_ > 360) hue_ = 0;
        // Once dead, the effect runs on, while angles, swap timers and forced move stay frozen.
        // After a non-fatal hit the effect ends when the total reaches 100.
        if (dead_) return;
        if (dead_effect_timer_.total >= 100) {
            dead_effect_timer_.stop();
            dead_effect_timer_.reset_all();
        }
    }

    swap_blink_timer_.update(frametime / 3);

    // With swapping disabled the cooldown stands still. Stopping the timer is what makes
    // is_ready_to_swap true.
    if (swap_enabled && swap_timer_.update(frametime)) swap_timer_.stop();

    // Must be taken before anything turns the angle this tick, because update_position rebuilds
    // the previous position from it.
    last_angle_ = angle_;
    forced_move_ = false;
}

void Player::update_input_movement(double movement_dir, double player_speed_mult, bool focused, double frametime) {
    // Degrees for this tick, kept without the direction because update_position needs the size of
    // a step even when the input is 0.
    current_speed_ = (player_speed_mult * (focused ? focus_speed_ : speed_)) * frametime;
    angle_ += radians(current_speed_ * movement_dir);
    if (movement_dir == 0) curr_tilted_angle_ = move_towards(curr_tilted_angle_, 0, frametime / 10);
    else curr_tilted_angle_ = move_towards(curr_tilted_angle_, movement_dir, frametime / 5);
}

void Player::update_position(double radius) {
    radius_ = radius;
    math::get_orbit(start_pos_, angle_, radius, pos_);
    pre_push_pos_ = pos_;
    // The previous angle on the current radius, so a change of radius does not count as movement.
    math::get_orbit(start_pos_, last_angle_, radius, last_pos_);
    // Always one step in the positive direction, whatever the input was.
    const double s = last_angle_ + radians(current_speed_);
    const double dx = (last_pos_.x - start_pos_.x) - std::cos(s) * radius;
    const double dy = (last_pos_.y - start_pos_.y) - std::sin(s) * radius;
    // Squared chord of one step plus the allowance. With radius 100 and a step of 9.45 degrees it
    // is about 271.4 + 32 = 303.4, a reach of about 17.4 units.
    max_safe_distance_ = dx * dx + dy * dy + escape_allowance;
}

Escape Player::escape_search(std::span<const double, 8> v, bool standard, int killing_side, double x, double y,
                             double r2) const {
    Point p{x, y};
    // The limit on a step is the first value to beat, so a crossing farther away than that cannot
    // save the player.
    double best = max_safe_distance_;
    bool saved = false;
    for (int i = 0; i < 4; ++i) {
        if (standard && (i == 1 || i == 3)) continue;  // only the two side edges
        const int j = (i + 3) % 4;
        if (j == killing_side) continue;
        const auto candidate = get_closest_line_circle_intersection(vertex(v, i), vertex(v, j), r2, p);
        if (!candidate) continue;
        const double d = squared_distance(*candidate, p);
        // Coinciding vertices make d not a number, so this test fails and the edge is ignored.
        // After a hit the search goes on from the new point, so the order of the edges affects the
        // result.
        if (d < best) {
            p = *candidate;
            best = d;
            saved = true;
        }
    }
    return {saved, p.x, p.y};
}

Escape Player::check_wall_collision_escape(const walls::Wall& wall, double x, double y, double r2) const {
    return escape_search(wall.vertices, true, 0, x, y, r2);
}

// A nil killing side bars the edge between vertices 1 and 0 as an escape, whereas cw_push reads
// nil as no killing side and lets that edge push.
Escape Player::check_wall_collision_escape(const custom_walls::CustomWall& wall, double x, double y,
                                           double r2) const {
    return escape_search(wall.vertices, false, killing_side_index(wall.killing_side, 0), x, y, r2);
}

// atan2 measures from the origin, where reset puts start_pos_. update_position then snaps the
// point back onto the circle and moves pre_push_pos_ there too, so another wall in the same tick
// pushes from the corrected place.
void Player::settle(double radius) {
    angle_ = std::atan2(pos_.y, pos_.x);
    update_position(radius);
}

// An idle player is carried along and tested at its new place. A moving or script-turned one goes
// back to its previous position, plus any sweep, and from there to an edge crossing within reach;
// without one it must die.
bool Player::wall_push(double movement_dir, double radius, const walls::Wall& wall, double r2, double frametime) {
    if (dead_) return false;
    Point t = pos_;
    Point push{0, 0};
    // A wall curving the way the player moves adds no sweep. Otherwise the position is rotated by
    // the wall's turn in this tick: speed 3 at frametime 1 gives 0.05 radians, about 5 units at
    // radius 100.
    if (wall.curving && wall.speed != 0 && (wall.speed > 0 ? 1 : -1) != movement_dir) {
        const double angle = wall.speed / 60 * frametime;
        const double c = std::cos(angle), s = std::sin(angle);
        t = {pos_.x * c - pos_.y * s, pos_.x * s + pos_.y * c};
        push = {t.x - pos_.x, t.y - pos_.y};
    }
    if (movement_dir == 0 && !forced_move_) {
        // Without a sweep t is still the pre-push position, so n is zero and the player dies if
        // the wall covers it.
        const Point n = unit({t.x - pre_push_pos_.x, t.y - pre_push_pos_.y});
        pos_ = {t.x + n.x * (2 * collision_padding), t.y + n.y * (2 * collision_padding)};
        settle(radius);
        return math::point_in_four_vertex_polygon(wall.vertices, pos_.x, pos_.y);
    }
    t = {last_pos_.x + push.x, last_pos_.y + push.y};
    if (math::point_in_four_vertex_polygon(wall.vertices, t.x, t.y)) return true;
    const Escape e = check_wall_collision_escape(wall, t.x, t.y, r2);
    if (!e.saved) return true;
    const Point n = unit({e.x - pre_push_pos_.x, e.y - pre_push_pos_.y});
    pos_ = {e.x + n.x * collision_padding, e.y + n.y * collision_padding};
    settle(radius);
    return false;
}

// Works like wall_push, but finds the sweep by comparing the wall's old and current vertices. The
// first edge whose swept area holds the previous position ends the search, even if it yields no
// push.
bool Player::cw_push(double movement_dir, double radius, const custom_walls::CustomWall& wall, double r2,
                     double /*frametime*/) {
    if (dead_) return false;
    Point push{0, 0};
    const auto& v = wall.vertices;
    const auto& old = wall.old_vertices;
    const int killing_side = killing_side_index(wall.killing_side, -1);
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 3) % 4;
        if (j == killing_side) continue;
        auto& q = collision_polygon_;
        q = {v[2 * i], v[2 * i + 1], old[2 * i], old[2 * i + 1], old[2 * j], old[2 * j + 1], v[2 * j], v[2 * j + 1]};
        if (!math::point_in_polygon(q, last_pos_.x, last_pos_.y)) continue;
        const auto i1 = get_closest_line_circle_intersection(vertex(old, i), vertex(old, j), r2, last_pos_);
        if (i1) {
            const auto i2 = get_closest_line_circle_intersection(vertex(v, i), vertex(v, j), r2, last_pos_);
            if (i2) {
                // How far the edge's crossing moved along the circle. If either the old or the new
                // line misses the circle, the push stays zero.
                push = {i2->x - i1->x, i2->y - i1->y};
                const Point up = unit(push), ul = unit(last_pos_);
                // A mostly radial sweep gives no sideways push.
                if (std::abs(up.x * ul.x + up.y * ul.y) > push_direction_threshold) push = {0, 0};
            }
        }
        break;
    }
    if (movement_dir == 0 && !forced_move_) {
        const Point n = unit({pos_.x - pre_push_pos_.x, pos_.y - pre_push_pos_.y});
        pos_ = {(pos_.x + push.x) + n.x, (pos_.y + push.y) + n.y};
        settle(radius);
        return math::point_in_polygon(v, pos_.x, pos_.y);
    }
    const Point t{last_pos_.x + push.x, last_pos_.y + push.y};
    if (math::point_in_polygon(v, t.x, t.y)) return true;
    const Escape e = check_wall_collision_escape(wall, t.x, t.y, r2);
    if (!e.saved) return true;
    const Point n = unit({e.x - pre_push_pos_.x, e.y - pre_push_pos_.y});
    pos_ = {e.x + n.x * collision_padding, e.y + n.y * collision_padding};
    settle(radius);
    return false;
}

void Player::kill(bool fatal) {
    dead_effect_timer_.restart();
    if (!fatal) return;
    dead_ = true;
    // A swap turns the angle by half a circle, so the previous position is no place to pull back
    // to.
    if (just_swapped_) return;
    if (std::sqrt(squared_distance(pos_, last_pos_)) < kill_pull_back_threshold) {
        // The negative distance goes towards the centre: at angle 0 with size 7.3, (100, 0)
        // becomes (92.7, 0), which puts the untilted tip on the previous position.
        math::get_orbit(last_pos_, angle_, -size_, pos_);
    }
}

// Only the angle changes here; pos_ follows at the next update_position.
void Player::player_swap() { angle_ += std::numbers::pi; }

void Player::reset_swap(double cooldown) {
    swap_timer_.restart(cooldown);
    swap_blink_timer_.restart(6);
}

void Player::set_player_angle(double angle) {
    angle_ = angle;
    forced_move_ = true;
}

// Leaves the colour as passed in when no effect runs, so callers fill it first.
void Player::get_color(Color& color) const {
    if (dead_effect_timer_.running) hue::get_color(hue_ / 360, color);
}

void Player::get_color_adjusted_for_swap(Color& color) const {
    // While a swap is ready, fmod keeps the hue from 0 to below 0.2: a current of 3 gives 0.25 and
    // so 0.05.
    if (!swap_timer_.running && !dead_) hue::get_color(std::fmod(swap_blink_timer_.current / 12, 0.2), color);
    else get_color(color);
}

void Player::draw_pivot(style::Style& style, double sides, dynamic_quads::Quads& pivot_quads,
                        dynamic_tris::Tris& cap_tris, bool black_and_white) {
    Color pivot = style.get_main_color();
    Color cap = style.get_cap_color_result();
    if (black_and_white) {
        cap = {0, 0, 0, 0};
        pivot = {255, 255, 255, pivot[3]};
    }
    const double div = std::numbers::pi / sides;
    const double r = radius_ * 0.75;
    // Each sector spans a - div to a + div: with 4 sides the first runs from -45 to 45 degrees.
    // Below 1 side the loop does not run, so zero sides draw nothing.
    for (double i = 0; i <= sides - 1; ++i) {
        const double a = div * 2 * i;
        const Point p1 = math::get_orbit(start_pos_, a - div, r);
        const Point p2 = math::get_orbit(start_pos_, a + div, r);
        const Point p3 = math::get_orbit(start_pos_, a + div, r + base_thickness);
        const Point p4 = math::get_orbit(start_pos_, a - div, r + base_thickness);
        pivot_quads.add_quad(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, pivot[0], pivot[1], pivot[2], pivot[3]);
        cap_tris.add_tris(p1.x, p1.y, p2.x, p2.y, start_pos_.x, start_pos_.y, cap[0], cap[1], cap[2], cap[3]);
    }
}

// A six-sided ring around the player that grows with hue_ and starts again when update wraps it
// past 360. At 180 the inner radius is 22.5 and the thickness 9. The colour runs through the hues
// backwards.
void Player::draw_death_effect(dynamic_quads::Quads& pivot_quads) {
    if (!dead_effect_timer_.running) return;
    hue::get_color((360 - hue_) / 360, death_effect_color_);
    const auto& c = death_effect_color_;
    const double div = std::numbers::pi / 6;
    const double r = hue_ / 8;
    const double thickness = hue_ / 20;
    for (int i = 0; i < 6; ++i) {
        const double a = div * 2 * i;
        const Point p1 = math::get_orbit(pos_, a - div, r);
        const Point p2 = math::get_orbit(pos_, a + div, r);
        const Point p3 = math::get_orbit(pos_, a + div, r + thickness);
        const Point p4 = math::get_orbit(pos_, a - div, r + thickness);
        pivot_quads.add_quad(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, c[0], c[1], c[2], c[3]);
    }
}

void Player::draw(style::Style& style, double sides, dynamic_quads::Quads& pivot_quads,
                  dynamic_tris::Tris& player_tris, dynamic_tris::Tris& cap_tris, double tilt_intensity,
                  bool swap_blinking_effect, bool black_and_white) {
    color_ = style.get_player_color();
    if (black_and_white) color_ = {255, 255, 255, color_[3]};
    draw_pivot(style, sides, pivot_quads, cap_tris, black_and_white);
    draw_death_effect(pivot_quads);
    // The lean goes into the drawn angle only; angle_ and the collision tests do not see it.
    const double tilted = angle_ + curr_tilted_angle_ * radians(tilt_angle) * tilt_intensity;
    const double d = size_ + triangle_width_;
    const Point left = math::get_orbit(pos_, tilted - radians(back_corner_angle), d);
    const Point right = math::get_orbit(pos_, tilted + radians(back_corner_angle), d);
    const Point tip = math::get_orbit(pos_, tilted, size_);
    // Comes after the black-and-white step, so the death and swap colours show in that mode too.
    if (swap_blinking_effect) get_color_adjusted_for_swap(color_);
    else get_color(color_);
    player_tris.add_tris(tip.x, tip.y, left.x, left.y, right.x, right.y, color_[0], color_[1], color_[2], color_[3]);
}

}  // namespace qv::compat::game21::player
