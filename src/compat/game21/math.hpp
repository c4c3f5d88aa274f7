// Geometry helpers shared by the 2.1 player and walls and by the 1.92 and 2.0 games: the orbit
// point, the even-odd point-in-polygon test and the convex quadrilateral test. Stateless.
#pragma once

#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Containment in the convex quadrilateral x0, y0 .. x3, y3 of either winding, boundary included:
// the point is on one side of all four edges, (ex * (y - sy)) - (ey * (x - sx)) of every edge
// from (sx, sy) along (ex, ey) being <= 0, or every one >= 0 (NaN counts as neither). Inline:
// every wall is tested against the player at every tick.
inline bool point_in_four_vertex_polygon(std::span<const double, 8> v, double x, double y) {
#if defined(__SSE2__)
    // The four edges two at a time; each lane does the scalar operations in their order.
    const __m128d a = _mm_loadu_pd(&v[0]), b = _mm_loadu_pd(&v[2]), c = _mm_loadu_pd(&v[4]), d = _mm_loadu_pd(&v[6]);
    const __m128d px = _mm_set1_pd(x), py = _mm_set1_pd(y), zero = _mm_setzero_pd();
    auto cross = [&](__m128d s, __m128d t, __m128d u, __m128d w) {
        // Edges from s to t and from u to w, each point held as (x, y).
        const __m128d sx = _mm_unpacklo_pd(s, u), sy = _mm_unpackhi_pd(s, u);
        const __m128d ex = _mm_sub_pd(_mm_unpacklo_pd(t, w), sx), ey = _mm_sub_pd(_mm_unpackhi_pd(t, w), sy);
        return _mm_sub_pd(_mm_mul_pd(ex, _mm_sub_pd(py, sy)), _mm_mul_pd(ey, _mm_sub_pd(px, sx)));
    };
    const __m128d c01 = cross(a, b, b, c), c23 = cross(c, d, d, a);
    const int le = _mm_movemask_pd(_mm_cmple_pd(c01, zero)) & _mm_movemask_pd(_mm_cmple_pd(c23, zero));
    const int ge = _mm_movemask_pd(_mm_cmpge_pd(c01, zero)) & _mm_movemask_pd(_mm_cmpge_pd(c23, zero));
    return le == 3 || ge == 3;
#else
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
#endif
}

}  // namespace qv::compat::game21::math
