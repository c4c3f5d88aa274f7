// Geometry helpers shared by the 2.1 player and walls and by the 1.92 and 2.0 games: the orbit
// point, the even-odd point-in-polygon test and the convex quadrilateral test. Stateless.
#pragma once

#include <span>

namespace qv::compat::game21::math {

struct Point {
    double x = 0;
    double y = 0;
};

// (start.x + cos(angle) * distance, start.y + sin(angle) * distance).
Point get_orbit(const Point& start, double angle, double distance);
// The same, written into `result` (which may be `start` itself).
void get_orbit(const Point& start, double angle, double distance, Point& result);

// Even-odd containment in the polygon of the flat list x0, y0, x1, y1, ... (any count of
// vertices; an odd trailing number is ignored). Points on the boundary may fall either way.
bool point_in_polygon(std::span<const double> vertices, double x, double y);

// Containment in the convex quadrilateral x0, y0 .. x3, y3 of either winding, boundary included.
// Inline: every wall is tested against the player at every tick.
inline bool point_in_four_vertex_polygon(std::span<const double, 8> v, double x, double y) {
    bool all_le = true;
    bool all_ge = true;
    for (int e = 0; e < 4; ++e) {
        const int s = e, t = (e + 1) % 4;
        const double sx = v[2 * s], sy = v[2 * s + 1];
        const double ex = v[2 * t] - sx, ey = v[2 * t + 1] - sy;
        const double cross = (ex * (y - sy)) - (ey * (x - sx));
        if (!(cross <= 0)) all_le = false;
        if (!(cross >= 0)) all_ge = false;
        if (!all_le && !all_ge) return false;  // nothing later can make it true
    }
    return all_le || all_ge;
}

}  // namespace qv::compat::game21::math
