// Filled shapes and images for the UI, drawn through the current transform in the current
// colour with the current-shader slot's program (draw_state), or else the plainest default program
// that gives the same pixels. Untextured shapes bind a white texture, so a shader in the slot that
// multiplies the texture by the vertex colour works for both. Only on the thread that holds the
// GL context.
#pragma once

#include <vector>

#include "platform/canvas.hpp"

namespace qv::platform::shapes {

void rectangle(double x, double y, double width, double height);
// A convex polygon from a flat list x1, y1, x2, y2, ... (fanned from the first vertex).
void polygon(const std::vector<double>& vertices);
// Triangles from a flat list of three corners each (x1, y1, x2, y2, x3, y3, ...), in one draw:
// the same pixels as a polygon per triangle, in that order.
void triangles(const std::vector<double>& vertices);
// Quads from a flat list of four corners each (x1, y1, ..., x4, y4, ...), each fanned from its
// first corner, in one draw: the same pixels as a polygon per quad, in that order.
void quads(const std::vector<double>& vertices);
// The canvas's image with its top left corner at (x, y), tinted by the colour.
void image(Canvas& canvas, double x, double y);

}  // namespace qv::platform::shapes
