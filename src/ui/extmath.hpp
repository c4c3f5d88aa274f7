// Numeric helpers of the UI.
#pragma once

#include <utility>
#include <vector>

namespace qv::ui::extmath {

inline constexpr double tau = 6.283185307179586;

double sgn(double x);
double clamp(double t, double a, double b);
double alpha_max_beta_min(double x, double y);
double lerp(double a, double b, double t);
double inverse_lerp(double a, double b, double c);
// a and b must differ.
double map(double t, double a, double b, double c, double d);
std::pair<double, double> cubic_bezier(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                       double y3, double t);
// Even-odd test against the polygon given as a flat list x1, y1, x2, y2, ...
bool point_in_polygon(const std::vector<double>& vertices, double x, double y);

}  // namespace qv::ui::extmath
