/*
 * Builds, multiplies and inverts affine transforms that map (x, y) to (a*x + c*y + e, b*x + d*y +
 * f), with failed inversions returned as an empty optional.
 */
#include "platform/affine.hpp"

#include <cmath>

namespace qv::platform::affine {

Transform multiply(const Transform& m, const Transform& n) {
    return Transform{m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b, m.a * n.c + m.c * n.d,
                     m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

Transform translation(double x, double y) { return Transform{1, 0, 0, 1, x, y}; }
Transform scaling(double sx, double sy) { return Transform{sx, 0, 0, sy, 0, 0}; }
Transform rotation(double r) {
    const double c = std::cos(r), s = std::sin(r);
    return Transform{c, s, -s, c, 0, 0};
}

// Inverts the 2x2 part through its determinant, then carries the negated offset through that
// result. Scale (2, 4) with offset (6, 8) has det 8 and gives a 0.5, d 0.25, e -3, f -2.
std::optional<Transform> inverse(const Transform& t) {
    const double det = t.a * t.d - t.b * t.c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    Transform r;
    r.a = t.d / det;
    r.b = -t.b / det;
    r.c = -t.c / det;
    r.d = t.a / det;
    r.e = -(r.a * t.e + r.c * t.f);
    r.f = -(r.b * t.e + r.d * t.f);
    // A tiny but nonzero determinant can still overflow these divisions.
    if (!std::isfinite(r.a) || !std::isfinite(r.b) || !std::isfinite(r.c) || !std::isfinite(r.d) ||
        !std::isfinite(r.e) || !std::isfinite(r.f))
        return std::nullopt;
    return r;
}

std::optional<std::pair<double, double>> inverse_apply(const Transform& t, double x, double y) {
    auto inv = inverse(t);
    if (!inv) return std::nullopt;
    auto p = inv->apply(x, y);
    if (!std::isfinite(p.first) || !std::isfinite(p.second)) return std::nullopt;
    return p;
}

}  // namespace qv::platform::affine
