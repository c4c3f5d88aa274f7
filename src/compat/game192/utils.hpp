// Numeric and path helpers that reproduce the legacy games' arithmetic bit for bit.
#pragma once

namespace qv::compat::game192::utils {

// The nearest binary32 value (ties to even), widened back to double; out of range gives infinity.
double float_round(double x);

}  // namespace qv::compat::game192::utils
