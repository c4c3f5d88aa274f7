#include "platform/outline.hpp"

#include <cmath>
#include <numbers>

#include "platform/shapes.hpp"

namespace qv::platform::outline {

std::vector<double> circle_points(double x, double y, double r, int segments) {
    std::vector<double> v;
    if (segments < 3) segments = 3;
    v.reserve(static_cast<std::size_t>(segments) * 2);
    for (int i = 0; i < segments; ++i) {
        const double a = 2 * std::numbers::pi * i / segments;
        v.push_back(x + r * std::cos(a));
        v.push_back(y + r * std::sin(a));
    }
    return v;
}

void fill_circle(double x, double y, double r, int segments) { shapes::polygon(circle_points(x, y, r, segments)); }

void circle(double x, double y, double r, int segments, double line_width) {
    polygon(circle_points(x, y, r, segments), line_width);
}

void polygon(const std::vector<double>& v, double line_width) {
    const std::size_t n = v.size() / 2;
    if (n < 2 || !(line_width > 0)) return;
    const double half = line_width / 2;
    // The offset of each corner along its mitre, for the outer and the inner edge.
    std::vector<double> outer(n * 2), inner(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = (i + n - 1) % n, q = (i + 1) % n;
        double ax = v[i * 2] - v[p * 2], ay = v[i * 2 + 1] - v[p * 2 + 1];
        double bx = v[q * 2] - v[i * 2], by = v[q * 2 + 1] - v[i * 2 + 1];
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la > 0) ax /= la, ay /= la;
        if (lb > 0) bx /= lb, by /= lb;
        // Normals of both edges and their mean.
        double nx = -(ay + by), ny = ax + bx;
        const double ln = std::hypot(nx, ny);
        double mx = 0, my = 0;
        if (ln > 1e-9) {
            nx /= ln, ny /= ln;
            const double cosine = nx * -ay + ny * ax;  // against the first edge's normal
            const double len = half / std::max(std::abs(cosine), 0.25);
            mx = nx * len, my = ny * len;
        } else {
            mx = -ay * half, my = ax * half;
        }
        outer[i * 2] = v[i * 2] + mx, outer[i * 2 + 1] = v[i * 2 + 1] + my;
        inner[i * 2] = v[i * 2] - mx, inner[i * 2 + 1] = v[i * 2 + 1] - my;
    }
    // Each side a quad outer i, outer j, inner j, inner i, fanned from outer i; all in one draw.
    std::vector<double> list;
    list.reserve(n * 12);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        list.insert(list.end(), {outer[i * 2], outer[i * 2 + 1], outer[j * 2], outer[j * 2 + 1], inner[j * 2], inner[j * 2 + 1],
                                 outer[i * 2], outer[i * 2 + 1], inner[j * 2], inner[j * 2 + 1], inner[i * 2], inner[i * 2 + 1]});
    }
    shapes::triangles(list);
}

}  // namespace qv::platform::outline
