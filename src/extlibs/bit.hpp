// Bit operations with unsigned results. Plain numbers work on 32 bits: bit i of x is
// floor(x / 2^i) mod 2 (fractions cut off downward, negatives by their two's complement) and
// results lie in 0..4294967295. When any operand is a 64-bit unsigned integer the operation
// works on 64 bits with wrap-around. Shifts are not reduced modulo the width: shifting by the
// width or more gives 0.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/value.hpp"

namespace qv::extlibs::bit {

// An operand reduced into 32 bits.
std::uint32_t to32(double x);
// A plain number taking part in a 64-bit operation.
std::uint64_t to64(double x);

// a * 2^count reduced into 32 bits; floor(a' / 2^count) for a reduced into 32 bits.
std::uint32_t lshift32(double a, double count);
std::uint32_t rshift32(double a, double count);
std::uint64_t lshift64(std::uint64_t a, double count);
std::uint64_t rshift64(std::uint64_t a, double count);

template <class T>
inline constexpr bool is_wide =
    std::is_same_v<std::remove_cvref_t<T>, unsigned long> || std::is_same_v<std::remove_cvref_t<T>, unsigned long long>;

template <class T>
std::uint64_t wide(T x) {
    if constexpr (is_wide<T>) return x;
    else return to64(static_cast<double>(x));
}
template <class T>
std::uint32_t narrow(T x) { return to32(static_cast<double>(x)); }

template <class A, class B>
auto band(A a, B b) {
    if constexpr (is_wide<A> || is_wide<B>) return std::uint64_t(wide(a) & wide(b));
    else return std::uint32_t(narrow(a) & narrow(b));
}
template <class A, class B>
auto bor(A a, B b) {
    if constexpr (is_wide<A> || is_wide<B>) return std::uint64_t(wide(a) | wide(b));
    else return std::uint32_t(narrow(a) | narrow(b));
}
template <class A, class B>
auto bxor(A a, B b) {
    if constexpr (is_wide<A> || is_wide<B>) return std::uint64_t(wide(a) ^ wide(b));
    else return std::uint32_t(narrow(a) ^ narrow(b));
}
template <class A>
auto bnot(A a) {
    if constexpr (is_wide<A>) return std::uint64_t(~a);
    else return std::uint32_t(~narrow(a));
}
template <class A, class B>
auto lshift(A a, B count) {
    if constexpr (is_wide<A> || is_wide<B>) return lshift64(wide(a), static_cast<double>(count));
    else return lshift32(static_cast<double>(a), static_cast<double>(count));
}
template <class A, class B>
auto rshift(A a, B count) {
    if constexpr (is_wide<A> || is_wide<B>) return rshift64(wide(a), static_cast<double>(count));
    else return rshift32(static_cast<double>(a), static_cast<double>(count));
}

// The same on plain values: numbers (32 bits) or uint64 values (64 bits). Results are a number
// in 32 bits and a uint64 value in 64 bits. Other operand types throw std::runtime_error.
platform::Value band(const platform::Value& a, const platform::Value& b);
platform::Value bor(const platform::Value& a, const platform::Value& b);
platform::Value bxor(const platform::Value& a, const platform::Value& b);
platform::Value bnot(const platform::Value& a);
platform::Value lshift(const platform::Value& a, const platform::Value& count);
platform::Value rshift(const platform::Value& a, const platform::Value& count);

}  // namespace qv::extlibs::bit
