#include "compat/game192/utils.hpp"

#include <cmath>
#include <limits>

namespace qv::compat::game192::utils {

double float_round(double x) {
    if (std::isnan(x)) return x;
    // 2^128 - 2^103 is the midpoint above the largest float; it and everything beyond rounds to
    // infinity. Checking first keeps the narrowing below in range (an out-of-range cast is undefined).
    constexpr double overflow = 3.4028235677973366e38;
    if (x >= overflow) return std::numeric_limits<double>::infinity();
    if (x <= -overflow) return -std::numeric_limits<double>::infinity();
    // One narrowing under the default rounding mode, which the program never changes.
    volatile float f = static_cast<float>(x);
    return static_cast<double>(f);
}

}  // namespace qv::compat::game192::utils
