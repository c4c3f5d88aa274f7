// Rounding helpers that reproduce the legacy games' arithmetic bit for bit, shared by every game
// version and the server. Stateless; safe in any thread.
#pragma once

#include <cmath>
#include <limits>

namespace qv::compat::numeric {

// The nearest binary32 value (ties to even), widened back to double; out of range gives infinity.
// Inline: the simulations call it for nearly every number they keep.
inline double float_round(double x) {
    constexpr double largest = std::numeric_limits<float>::max();
    // One narrowing under the default rounding mode, which the program never changes. With SSE
    // arithmetic the cast is that single conversion; elsewhere the store through memory forces it.
    if (std::fabs(x) <= largest) {
#if defined(__SSE2_MATH__) || defined(__aarch64__)
        const float f = static_cast<float>(x);
#else
        volatile float f = static_cast<float>(x);
#endif
        return static_cast<double>(f);
    }
    if (std::isnan(x)) return x;
    // 2^128 - 2^103 is the midpoint above the largest float; it and everything beyond rounds to
    // infinity. Below it but above the largest float, the result is the largest float; handling
    // both here keeps the narrowing above strictly in range (an out-of-range cast is undefined).
    constexpr double overflow = 3.4028235677973366e38;
    if (x >= overflow) return std::numeric_limits<double>::infinity();
    if (x <= -overflow) return -std::numeric_limits<double>::infinity();
    return x > 0 ? largest : -largest;
}

// The legacy integer rounding: halves go to the even neighbour, everything else is
// floor(x + 0.5) in double precision. NaN and infinities come back unchanged.
double round_to_even(double x);
double round_to_even();  // no number given: 0

// Absolute value as the legacy games took it of a 32-bit integer conversion: anything beyond the
// int32 range gives -2147483648; NaN stays NaN.
inline double int_abs(double x) {
    if (x > 2147483647.0) return -2147483648.0;
    if (x <= -2147483648.0) return -2147483648.0;
    return std::floor(std::fabs(x));
}

// Lua's modulo: x - floor(x / y) * y.
inline double floored_mod(double x, double y) { return x - std::floor(x / y) * y; }

}  // namespace qv::compat::numeric
