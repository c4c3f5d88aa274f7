// The 2.0 player: the triangle circling the centre, its movement and swap, the collision with
// walls, and the shapes of triangle, pivot, cap and death effect.
#pragma once

#include <array>
#include <vector>

#include "compat/game20/level_status.hpp"
#include "compat/game20/style.hpp"
#include "compat/game20/walls.hpp"
#include "compat/game21/timer.hpp"

namespace qv::compat::game20::player {

struct Point {
    double x = 0, y = 0;
};

// A quad as the game's batch takes it: four corners and one colour.
struct Quad {
    std::array<double, 8> points{};
    style::Color color{};
};

struct Settings {
    double size = 7.3;
    double speed = 9.45;
    double focus_speed = 4.625;
    bool black_and_white = false;
    bool invincible = false;
};

class Player {
public:
    void reset(const Settings& settings);
    // One tick; true at a hit (the game then calls its death without force). `speed_mult_dm`
    // pushes a hit player back.
    bool update(double ft, double movement, bool focus, bool swap, const level_status::level_status& ls,
                double radius, const walls::Walls& walls, double speed_mult_dm);

    // Adds the pivot's quads (sides from the level) and refills the cap corners.
    void draw_pivot(double sides, double radius, const style::Style& style, std::vector<Quad>& out);
    // The pivot, then the triangle.
    void draw(double sides, double radius, const style::Style& style, std::vector<Quad>& out);
    // The death effect's quads (when its timer runs; advances its hue, once per drawn frame).
    bool death_effect(double sides, std::vector<Quad>& out);
    // The cap polygon's corners and its colour.
    const std::vector<double>& cap_vertices() const { return cap_; }
    style::Color cap_color(const style::Style& style) const;

    game21::timer::timer swap_timer{36}, blink_timer{5}, death_effect_timer{80, false};
    double angle = 0;
    double last_angle = 0;
    double hue = 0;
    bool dead = false;
    Settings settings;
    Point position, last_position;

private:
    std::vector<double> cap_;
};

}  // namespace qv::compat::game20::player
