// The 1.92 player: the triangle on its orbit around the centre. A move into a wall is undone; a
// wall that reaches the player where it already stood kills. Drawing adds the pivot ring, the
// death effect and the triangle to the frame's quads and records the cap's corners.
#pragma once

#include <array>
#include <vector>

#include "compat/game192/walls.hpp"

namespace qv::compat::game192::style {
class Style;
}

namespace qv::compat::game192::player {

using Color = std::array<double, 4>;

struct Quad {
    std::array<double, 8> points{};
    Color color{};
};

struct Settings {
    double size = 7.3;
    double speed = 9.45;
    double focus_speed = 4.625;
    bool invincible = false;
};

struct Point {
    double x = 0, y = 0;
};

class Player {
public:
    void reset(const Settings& settings);
    // True at a fatal collision (also under invincibility, which only keeps the player alive).
    bool update(double ft, double radius, double movement, bool focus, const walls::Walls& walls);
    void draw_pivot(double sides, double radius, std::vector<Quad>& quads, const Color& color);
    // The death effect advances its hue once per call while dead.
    void draw(const style::Style& style, double sides, double radius, std::vector<Quad>& quads, bool black_and_white,
              const Color& color);
    // The corners of the cap polygon (the pivot's inner corners of the last drawing).
    const std::vector<double>& cap_vertices() const { return cap_vertices_; }

    double angle = 0;
    Point pos, last_pos;
    double size = 7.3, speed = 9.45, focus_speed = 4.625;
    bool invincible = false;
    bool dead = false;
    double hue = 0;
    Color color{};

private:
    std::vector<double> cap_vertices_;
};

// The even-odd test over the four corners of a wall.
bool inside(const std::array<double, 8>& v, double x, double y);

}  // namespace qv::compat::game192::player
