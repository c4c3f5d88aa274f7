/*
 * Small stateless functions for interpolation, vector length and polygon hit tests.
 */
#include "ui/extmath.hpp"

#include <algorithm>
#include <cmath>

namespace qv::ui::extmath {

double sgn(double x) {
    if (x > 0) return 1;
    if (x == 0) return 0;
    return -1;
}

double clamp(double t, double a, double b) {
    if (t < a) return a;
    if (t > b) return b;
    return t;
}

// Approximates the length of (x, y) without a square root: (3, 4) gives about 5.05. Near an axis
// the weighted sum falls below the larger side, so that side is returned: (1, 0) gives 1, not
// 0.898.
double alpha_max_beta_min(double x, double y) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double mx = std::max(ax, ay), mn = std::min(ax, ay);
    const double z = 0.898204193266868 * mx + 0.485968200201465 * mn;
    return mx < z ? z : mx;
}

double lerp(double a, double b, double t) { return (1 - t) * a + t * b; }
// The inverse of lerp, so a and b must differ: 15 between 10 and 20 gives 0.5.
double inverse_lerp(double a, double b, double c) { return (c - a) / (b - a); }
double map(double t, double a, double b, double c, double d) { return c + ((d - c) / (b - a)) * (t - a); }

std::pair<double, double> cubic_bezier(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                       double y3, double t) {
    const double u = 1 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    return {w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3, w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3};
}

bool point_in_polygon(const std::vector<double>& v, double x, double y) {
    const std::size_t n = v.size() / 2;
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const double x0 = v[2 * i], y0 = v[2 * i + 1], x1 = v[2 * j], y1 = v[2 * j + 1];
        // Counts edges crossed to the right of the point. The one-sided comparison counts a shared
        // corner once and skips horizontal edges, which also keeps the divisor from being 0.
        if ((y0 > y) != (y1 > y) && x < (x1 - x0) * (y - y0) / (y1 - y0) + x0) inside = !inside;
    }
    return inside;
}

}  // namespace qv::ui::extmath
