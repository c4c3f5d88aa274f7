// The growable triangle batch the games draw players, caps and background panels with.
#pragma once

#include <optional>
#include <span>

#include "compat/game21/batch_vertices.hpp"

namespace qv::compat::game21::dynamic_tris {

class Tris : public batch_vertices::Batch<3, 85> {
public:
    static constexpr std::size_t growth = 255;  // vertices (85 triangles) per growth

    // Corners 0 to 2 in turn, then the colour of corner 0 (0 to 255). `more` holds up to 8
    // further components: red, green, blue, alpha of corner 1 and 2; a component not given
    // takes corner 0's.
    void add_tris(double x0, double y0, double x1, double y1, double x2, double y2, double r, double g, double b,
                  double a, std::span<const std::optional<double>> more = {}) {
        add({x0, y0, x1, y1, x2, y2}, {r, g, b, a}, more, "add_tris takes at most three colours");
    }
    std::size_t capacity() const { return 3 * shapes_; }  // vertices
};

}  // namespace qv::compat::game21::dynamic_tris
