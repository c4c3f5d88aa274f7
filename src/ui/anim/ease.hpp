// Easing functions: progress in, fraction out (0 at the start, 1 at the end). All but `linear`
// clamp the progress to [0, 1] first.
#pragma once

#include <functional>

namespace qv::ui::anim::ease {

using Easing = std::function<double(double)>;

double linear(double x);
double in_sine(double x);
double in_out_sine(double x);
double out_sine(double x);
double in_quad(double x);
double in_out_quad(double x);
double out_quad(double x);
double in_cubic(double x);
double in_out_cubic(double x);
double out_cubic(double x);
double in_quart(double x);
double in_out_quart(double x);
double out_quart(double x);
double in_quint(double x);
double in_out_quint(double x);
double out_quint(double x);
double in_expo(double x);
double in_out_expo(double x);
double out_expo(double x);
double in_circ(double x);
double in_out_circ(double x);
double out_circ(double x);
double in_back(double x);
double in_out_back(double x);
double out_back(double x);
double in_elastic(double x);
double in_out_elastic(double x);
double out_elastic(double x);
double in_bounce(double x, double f = 1);
double in_out_bounce(double x);
double out_bounce(double x, double f = 1);

// The quadratic Bezier easing from (0, 0) over (x0, y0) to (1, 1), read at the curve's x.
Easing new_quad_bezier(double x0, double y0);

}  // namespace qv::ui::anim::ease
