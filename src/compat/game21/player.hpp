// The 2.1 player: the triangle that orbits the centre at the current radius. It turns from the
// logical input, counts the swap cooldown, is pushed out of walls that sweep into it (or reports
// that it must die) and draws the pivot, the caps, the death effect and the triangle. All of it is
// double precision and follows the legacy game's order of operations, so replays re-simulate.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "compat/game21/math.hpp"
#include "compat/game21/timer.hpp"

namespace qv::compat::game21::dynamic_quads {
class Quads;
}
namespace qv::compat::game21::dynamic_tris {
class Tris;
}
namespace qv::compat::game21::style {
class Style;
}
namespace qv::compat::game21::walls {
struct Wall;
}
namespace qv::compat::game21::custom_walls {
struct CustomWall;
}

namespace qv::compat::game21::player {

using Color = std::array<double, 4>;
using math::Point;

inline constexpr double base_thickness = 5;
inline constexpr double collision_padding = 0.5;
// The double nearest to pi / 180.
inline constexpr double deg_to_rad = 0.017453292519943295;

struct Intersections {
    int count = 0;
    std::array<Point, 2> points{};
};

// Points of the unbounded line through p1 and p2 on the circle about the origin with squared
// radius r2. Coinciding points give one point that is not a number.
Intersections get_line_circle_intersection(const Point& p1, const Point& p2, double r2);
// The one point, or of two the one nearer to `ref` (the first on a tie), or nothing.
std::optional<Point> get_closest_line_circle_intersection(const Point& p1, const Point& p2, double r2,
                                                          const Point& ref);

struct Escape {
    bool saved = false;
    double x = 0;
    double y = 0;
};

class Player {
public:
    Player() { reset(36, 7.3, 9.45, 4.625); }

    // Cooldown in frame units, then the settings `player_size`, `player_speed`, `player_focus_speed`.
    void reset(double swap_cooldown, double size, double speed, double focus_speed);
    // Start of every running tick, also after death.
    void update(bool focused, bool swap_enabled, double frametime);
    // Turns by the input direction (-1, 0 or 1).
    void update_input_movement(double movement_dir, double player_speed_mult, bool focused, double frametime);
    void update_position(double radius);
    // True when the player must die.
    bool wall_push(double movement_dir, double radius, const walls::Wall& wall, double r2, double frametime);
    bool cw_push(double movement_dir, double radius, const custom_walls::CustomWall& wall, double r2,
                 double frametime);
    // The nearest crossing of the wall's escapable edges with the circle r2, searched from (x, y).
    Escape check_wall_collision_escape(const walls::Wall& wall, double x, double y, double r2) const;
    Escape check_wall_collision_escape(const custom_walls::CustomWall& wall, double x, double y, double r2) const;
    void kill(bool fatal);

    void player_swap();
    void reset_swap(double cooldown);
    void set_just_swapped(bool value) { just_swapped_ = value; }
    bool get_just_swapped() const { return just_swapped_; }
    bool is_ready_to_swap() const { return !swap_timer_.running; }

    Point get_position() const { return pos_; }
    double get_player_angle() const { return angle_; }
    // A script's angle: the pushes of this tick take the moving branch.
    void set_player_angle(double angle);
    bool has_changed_angle() const { return angle_ != last_angle_; }

    void get_color(Color& color) const;
    void get_color_adjusted_for_swap(Color& color) const;

    // Drawing. `sides` is the level status `sides`.
    void draw_pivot(style::Style& style, double sides, dynamic_quads::Quads& pivot_quads,
                    dynamic_tris::Tris& cap_tris, bool black_and_white);
    void draw(style::Style& style, double sides, dynamic_quads::Quads& pivot_quads, dynamic_tris::Tris& player_tris,
              dynamic_tris::Tris& cap_tris, double tilt_intensity, bool swap_blinking_effect, bool black_and_white);

    // State, for the game and for tests.
    bool is_dead() const { return dead_; }
    double hue() const { return hue_; }
    double size() const { return size_; }
    double radius() const { return radius_; }
    double triangle_width() const { return triangle_width_; }
    double tilt() const { return curr_tilted_angle_; }
    double current_speed() const { return current_speed_; }
    double max_safe_distance() const { return max_safe_distance_; }
    bool forced_move() const { return forced_move_; }
    Point pre_push_position() const { return pre_push_pos_; }
    Point last_position() const { return last_pos_; }
    double last_angle() const { return last_angle_; }
    const timer::timer& swap_timer() const { return swap_timer_; }
    const timer::timer& swap_blink_timer() const { return swap_blink_timer_; }
    const timer::timer& dead_effect_timer() const { return dead_effect_timer_; }

private:
    Escape escape_search(std::span<const double, 8> vertices, bool standard, int killing_side, double x, double y,
                         double r2) const;
    // The position after a push: angle and orbit derived from it again.
    void settle(double radius);
    void draw_death_effect(dynamic_quads::Quads& pivot_quads);

    Point start_pos_{};
    Point pos_{};
    Point pre_push_pos_{};
    Point last_pos_{};
    double hue_ = 0;
    double angle_ = 0;
    double last_angle_ = 0;
    double size_ = 7.3;
    double speed_ = 9.45;
    double focus_speed_ = 4.625;
    bool dead_ = false;
    bool just_swapped_ = false;
    bool forced_move_ = false;
    double radius_ = 0;
    double max_safe_distance_ = 0;
    double current_speed_ = 0;
    double triangle_width_ = 3;
    double triangle_width_transition_time_ = 0;
    timer::timer swap_timer_{36};
    timer::timer swap_blink_timer_{6};
    timer::timer dead_effect_timer_{80, false};
    double curr_tilted_angle_ = 0;
    Color color_{};
    Color death_effect_color_{};
    std::array<double, 8> collision_polygon_{};
};

}  // namespace qv::compat::game21::player
