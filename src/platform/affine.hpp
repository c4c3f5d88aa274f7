// Arithmetic of 2D affine transforms (graphics::Transform) without any drawing state: products,
// inverses and the elementary transforms. Needs no GL context.
#pragma once

#include <optional>
#include <utility>

#include "platform/graphics.hpp"

namespace qv::platform::affine {

using graphics::Transform;

// m * n: n acts first.
Transform multiply(const Transform& m, const Transform& n);
Transform translation(double x, double y);
Transform scaling(double sx, double sy);
Transform rotation(double radians);

// None when the transform cannot be inverted (zero or non-finite determinant) or when the
// inverse would not be finite.
std::optional<Transform> inverse(const Transform& t);
// The preimage of (x, y) under t; none when t cannot be inverted or the point is not finite.
std::optional<std::pair<double, double>> inverse_apply(const Transform& t, double x, double y);

}  // namespace qv::platform::affine
