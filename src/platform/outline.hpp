// Circles and outlines for the UI, drawn like the filled shapes (current transform, colour and
// shader slot). Outlines are centred on the path, `line_width` pixels wide, with mitred corners.
#pragma once

#include <vector>

namespace qv::platform::outline {

// The corners of a regular polygon of `segments` corners around (x, y), from angle 0.
std::vector<double> circle_points(double x, double y, double radius, int segments);
void fill_circle(double x, double y, double radius, int segments);
void circle(double x, double y, double radius, int segments, double line_width);
// A closed outline through the flat list x1, y1, x2, y2, ...
void polygon(const std::vector<double>& vertices, double line_width);
// The triangles (a flat list of three corners each) that cover such an outline, two per side.
std::vector<double> polygon_triangles(const std::vector<double>& vertices, double line_width);

}  // namespace qv::platform::outline
