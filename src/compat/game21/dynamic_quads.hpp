// The growable quad batch the games draw their walls, pivots and 3D layers with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compat/game21/batch_vertices.hpp"

namespace qv::compat::game21::dynamic_quads {

class Quads : public batch_vertices::Batch<4, 64> {
public:
    static constexpr std::size_t growth = 64;  // quads per growth

    // Corners 0 to 3 in turn, then the colour of corner 0 (0 to 255). `more` holds up to 12
    // further components: red, green, blue, alpha of corner 1, 2 and 3; a component not given
    // takes corner 0's.
    void add_quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double r,
                  double g, double b, double a, std::span<const std::optional<double>> more = {}) {
        add({x0, y0, x1, y1, x2, y2, x3, y3}, {r, g, b, a}, more, "add_quad takes at most four colours");
    }
    const std::vector<std::uint32_t>& indices() const { return mesh().indices(); }
    std::size_t capacity() const { return shapes_; }  // quads
};

}  // namespace qv::compat::game21::dynamic_quads
