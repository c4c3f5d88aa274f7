// The vertices of one shape of a batch: corner positions with colours in 0..255, the first
// corner in the base colour and each further corner in its own colour where one is given.
#pragma once

#include <optional>
#include <span>

#include "platform/mesh.hpp"

namespace qv::compat::game21::batch_vertices {

// `xy` holds 2 * corners numbers; `more` the colours of corners 2.. (four numbers each, a
// missing number taken from the base colour).
void write_corners(platform::Vertex* out, int corners, const double* xy, const double (&base)[4],
                   std::span<const std::optional<double>> more);

}  // namespace qv::compat::game21::batch_vertices
