/*
 * Rounds to the nearest whole number, halves to even: 2.5 gives 2, 3.5 gives 4.
 */
#include "compat/numeric.hpp"

namespace qv::compat::numeric {

double round_to_even(double x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    if (x - std::floor(x) == 0.5) return floored_mod(x, 2) == 0.5 ? x - 0.5 : x + 0.5;
    return std::floor(x + 0.5);
}

double round_to_even() { return 0; }

}  // namespace qv::compat::numeric
