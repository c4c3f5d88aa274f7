#include "platform/outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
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

namespace {

// The outer and inner corners of an outline: each corner moved both ways along its mitre.
void mitre_corners(const std::vector<double>& v, double line_width, std::vector<double>& outer, std::vector<double>& inner) {
    const std::size_t n = v.size() / 2;
    const double half = line_width / 2;
    outer.assign(n * 2, 0);
    inner.assign(n * 2, 0);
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
}

// The box whose corners the four points are exactly (in any order), as x0, y0, x1, y1.
std::optional<std::array<double, 4>> exact_box(const std::vector<double>& c) {
    const double x0 = std::min({c[0], c[2], c[4], c[6]}), x1 = std::max({c[0], c[2], c[4], c[6]});
    const double y0 = std::min({c[1], c[3], c[5], c[7]}), y1 = std::max({c[1], c[3], c[5], c[7]});
    if (!(x0 < x1 && y0 < y1)) return std::nullopt;
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = c[i * 2], y = c[i * 2 + 1];
        if ((x != x0 && x != x1) || (y != y0 && y != y1)) return std::nullopt;
        seen |= 1 << ((x == x1 ? 1 : 0) + (y == y1 ? 2 : 0));
    }
    if (seen != 15) return std::nullopt;
    return std::array<double, 4>{x0, y0, x1, y1};
}

}  // namespace

std::vector<double> polygon_triangles(const std::vector<double>& v, double line_width) {
    const std::size_t n = v.size() / 2;
    if (n < 2 || !(line_width > 0)) return {};
    std::vector<double> outer, inner;
    mitre_corners(v, line_width, outer, inner);
    // Each side a quad outer i, outer j, inner j, inner i, fanned from outer i.
    std::vector<double> list;
    list.reserve(n * 12);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        list.insert(list.end(), {outer[i * 2], outer[i * 2 + 1], outer[j * 2], outer[j * 2 + 1], inner[j * 2], inner[j * 2 + 1],
                                 outer[i * 2], outer[i * 2 + 1], inner[j * 2], inner[j * 2 + 1], inner[i * 2], inner[i * 2 + 1]});
    }
    return list;
}

void polygon(const std::vector<double>& v, double line_width) {
    const std::size_t n = v.size() / 2;
    if (n < 2 || !(line_width > 0)) return;
    if (n == 4) {
        // The outline of an axis-aligned box: the same frame as four rectangles (top, bottom,
        // left, right) instead of four mitred trapezoids. Both split the same region without
        // overlap, so every pixel and sample is covered once either way; rectangles keep
        // llvmpipe on its fast path, where any triangle edge in a tile drops the whole tile.
        std::vector<double> outer, inner;
        mitre_corners(v, line_width, outer, inner);
        const auto box = exact_box(v);
        auto a = exact_box(outer), b = exact_box(inner);
        // A line wider than the box turns the inner corners over, and the trapezoids overlap.
        if (box && a && b && line_width < (*box)[2] - (*box)[0] && line_width < (*box)[3] - (*box)[1]) {
            if ((*b)[0] < (*a)[0]) std::swap(a, b);  // the winding decides which side is outer
            const auto [ox0, oy0, ox1, oy1] = *a;
            const auto [ix0, iy0, ix1, iy1] = *b;
            if (ox0 < ix0 && oy0 < iy0 && ix1 < ox1 && iy1 < oy1) {
                shapes::quads({ox0, oy0, ox1, oy0, ox1, iy0, ox0, iy0,     // top
                               ox0, iy1, ox1, iy1, ox1, oy1, ox0, oy1,     // bottom
                               ox0, iy0, ix0, iy0, ix0, iy1, ox0, iy1,     // left
                               ix1, iy0, ox1, iy0, ox1, iy1, ix1, iy1});   // right
                return;
            }
        }
    }
    shapes::triangles(polygon_triangles(v, line_width));
}

}  // namespace qv::platform::outline
