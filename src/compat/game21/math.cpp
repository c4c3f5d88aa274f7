/*
 * Computes points on a circle around a centre and tests whether a point lies in a polygon.
 */
#include "compat/game21/math.hpp"

#include <cmath>

namespace qv::compat::game21::math {

Point get_orbit(const Point& start, double angle, double distance) {
    return {start.x + std::cos(angle) * distance, start.y + std::sin(angle) * distance};
}

void get_orbit(const Point& start, double angle, double distance, Point& result) {
    const double x = start.x + std::cos(angle) * distance;
    const double y = start.y + std::sin(angle) * distance;
    result.x = x;
    result.y = y;
}

// Each edge crossing the point's horizontal line to its right flips the answer. In the square
// (0,0), (2,0), (2,2), (0,2), only the edge at x = 2 flips it for (1,1), giving true. An empty
// list gives false.
bool point_in_polygon(std::span<const double> vertices, double x, double y) {
    const std::size_t n = vertices.size() / 2;
    bool inside = false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t next = k + 1 == n ? 0 : k + 1;
        const double x0 = vertices[2 * k], y0 = vertices[2 * k + 1];
        const double x1 = vertices[2 * next], y1 = vertices[2 * next + 1];
        // The division only happens when the edge crosses the horizontal line, so y1 != y0.
        if ((y0 > y) != (y1 > y) && x < ((x1 - x0) * (y - y0)) / (y1 - y0) + x0) inside = !inside;
    }
    return inside;
}

}  // namespace qv::compat::game21::math
