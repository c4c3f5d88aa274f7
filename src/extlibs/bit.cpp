/*
 * Does the bit operations on numbers held as doubles and on 64-bit unsigned values. Operands are
 * brought into range by to32 or to64, then combined with the ordinary unsigned operators or, for
 * 32-bit shifts, scaled by a power of two. The Value overloads choose the width from their
 * operands and pack the result.
 */
#include "extlibs/bit.hpp"

#include <cmath>
#include <stdexcept>

namespace qv::extlibs::bit {

using platform::Value;

namespace {
constexpr double two32 = 4294967296.0;
constexpr double two64 = 18446744073709551616.0;
constexpr double two63 = 9223372036854775808.0;

// Integral shift count: fractions cut off downward.
double count_of(double c) { return std::isfinite(c) ? std::floor(c) : (c > 0 ? 1e9 : -1e9); }
}  // namespace

// fmod keeps the sign of its first operand, hence the correction: -1.5 floors to -2 and gives
// 4294967294. Infinities and NaN give 0.
std::uint32_t to32(double x) {
    if (!std::isfinite(x)) return 0;
    double r = std::fmod(std::floor(x), two32);  // exact
    if (r < 0) r += two32;
    return static_cast<std::uint32_t>(r);
}

std::uint64_t to64(double x) {
    if (!std::isfinite(x)) return 0;
    double r = std::fmod(std::floor(x), two64);  // exact, in (-2^64, 2^64)
    // Below -2^63 the cast to int64 would be out of range. Smaller negatives go through int64 and
    // wrap, so -1 becomes 18446744073709551615.
    if (r < -two63) r += two64;                  // exact: the result lies below 2^63
    if (r < 0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
    if (r >= two63) return static_cast<std::uint64_t>(r - two63) + (std::uint64_t(1) << 63);
    return static_cast<std::uint64_t>(r);
}

std::uint32_t lshift32(double a, double count) {
    double c = count_of(count);
    if (c >= 32) return 0;
    // A finite count such as -1e300 does not fit an int, so it is limited before the cast.
    if (c < -2000) c = -2000;
    // `a` is scaled before it is reduced: -8 with count -1 becomes -4, which is 4294967292.
    return to32(std::ldexp(a, static_cast<int>(c)));  // a * 2^c, exact scaling
}

std::uint32_t rshift32(double a, double count) {
    double c = count_of(count);
    if (c >= 32) return 0;
    if (c < -2000) c = -2000;
    // Here `a` is reduced first: -1 shifted by 28 gives 15. A negative count multiplies, and a
    // product that overflows to infinity ends as 0 in to32.
    return to32(std::ldexp(static_cast<double>(to32(a)), -static_cast<int>(c)));
}

std::uint64_t lshift64(std::uint64_t a, double count) {
    double c = count_of(count);
    // The sign flips once, so the two 64-bit shifts call each other at most once.
    if (c < 0) return rshift64(a, -c);
    if (c >= 64) return 0;
    return a << static_cast<int>(c);
}

std::uint64_t rshift64(std::uint64_t a, double count) {
    double c = count_of(count);
    if (c < 0) return lshift64(a, -c);
    if (c >= 64) return 0;
    return a >> static_cast<int>(c);
}

namespace {
bool wide_value(const Value& v) { return v.is_uint64(); }
std::uint64_t as64(const Value& v) {
    if (v.is_uint64()) return v.as_uint64();
    return to64(v.as_number());
}
// Rounding a huge uint64 does no harm, as 64 or more gives 0 anyway.
double as_count(const Value& v) { return v.is_uint64() ? static_cast<double>(v.as_uint64()) : v.as_number(); }
}  // namespace

Value band(const Value& a, const Value& b) {
    if (wide_value(a) || wide_value(b)) return Value(as64(a) & as64(b));
    return Value(static_cast<double>(to32(a.as_number()) & to32(b.as_number())));
}
Value bor(const Value& a, const Value& b) {
    if (wide_value(a) || wide_value(b)) return Value(as64(a) | as64(b));
    return Value(static_cast<double>(to32(a.as_number()) | to32(b.as_number())));
}
Value bxor(const Value& a, const Value& b) {
    if (wide_value(a) || wide_value(b)) return Value(as64(a) ^ as64(b));
    return Value(static_cast<double>(to32(a.as_number()) ^ to32(b.as_number())));
}
Value bnot(const Value& a) {
    if (wide_value(a)) return Value(~a.as_uint64());
    return Value(static_cast<double>(static_cast<std::uint32_t>(~to32(a.as_number()))));
}
Value lshift(const Value& a, const Value& count) {
    // A 64-bit count alone widens the shift: 1 shifted by a uint64 40 gives 2^40, by a plain 40 it
    // gives 0.
    if (wide_value(a) || wide_value(count)) return Value(lshift64(as64(a), as_count(count)));
    return Value(static_cast<double>(lshift32(a.as_number(), count.as_number())));
}
Value rshift(const Value& a, const Value& count) {
    if (wide_value(a) || wide_value(count)) return Value(rshift64(as64(a), as_count(count)));
    return Value(static_cast<double>(rshift32(a.as_number(), count.as_number())));
}

}  // namespace qv::extlibs::bit
