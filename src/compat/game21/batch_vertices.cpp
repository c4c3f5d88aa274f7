/*
 * Turns one shape's corner positions and 0..255 colours into the float vertices of a mesh, leaving
 * the two fields between position and colour at 0.
 */
#include "compat/game21/batch_vertices.hpp"

namespace qv::compat::game21::batch_vertices {

void write_corners(platform::Vertex* out, int corners, const double* xy, const double (&base)[4],
                   std::span<const std::optional<double>> more) {
    for (int c = 0; c < corners; ++c) {
        double col[4];
        for (int k = 0; k < 4; ++k) {
            // Corner 0 has no entry in `more` (its index wraps round to a huge value); corner 2's
            // red is `more[4]`.
            const std::size_t i = static_cast<std::size_t>(4 * (c - 1) + k);
            col[k] = c > 0 && i < more.size() && more[i] ? *more[i] : base[k];
        }
        out[c] = {static_cast<float>(xy[2 * c]), static_cast<float>(xy[2 * c + 1]), 0, 0,
                  static_cast<float>(col[0] / 255), static_cast<float>(col[1] / 255),
                  static_cast<float>(col[2] / 255), static_cast<float>(col[3] / 255)};
    }
}

}  // namespace qv::compat::game21::batch_vertices
