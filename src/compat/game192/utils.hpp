// Numeric and path helpers that reproduce the legacy games' arithmetic bit for bit. Stateless;
// safe in any thread.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game192::utils {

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
double int_abs(double x);

// Fills the first three components with the fully saturated, full-value colour of `hue` (a
// fraction of the circle) as 0..255 integers and the fourth with 255.
void get_color_from_hue(double hue, std::array<double, 4>& color);

// `path` (relative to the root of the virtual file system) with each segment spelt as the file
// system spells it; trailing blanks dropped, segments that match nothing dropped.
std::string get_real_path(const std::string& path);

// Stores `value` at the end of the key path inside the nested table `t`, creating tables on the
// way. An existing entry is never replaced; a non-table on the way stops the walk.
void insert_path(platform::Value& t, const std::vector<platform::Value>& keys, platform::Value value);

// The value at the end of the key path (nil when a key is missing or a place is not a table).
platform::Value lookup_path(const platform::Value& t, const std::vector<platform::Value>& keys);

}  // namespace qv::compat::game192::utils
