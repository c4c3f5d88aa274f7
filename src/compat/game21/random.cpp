/*
 * Each draw multiplies the 64-bit state once and derives its 32 bits from the state as it was
 * before that step. Seeding, skipping and the ranged draws share this one state, so the number of
 * draws a call consumes matters as much as its result: one for get_real, one or more for get_int.
 * The seed is kept beside the state as it was given.
 */
#include "compat/game21/random.hpp"

#include <cmath>


namespace qv::compat::game21::random {

namespace {

constexpr double two_pow_32 = 4294967296.0;
constexpr double two_pow_64 = 18446744073709551616.0;

// A double taken as an unsigned 64-bit integer: fraction dropped toward zero, negative values
// modulo 2^64. Values beyond the 64-bit range (and NaN) are not meaningful seeds or ranges; they
// map to 2^64 - 1 so that no conversion is undefined.
std::uint64_t to_u64(double d) {
    if (std::isnan(d)) return ~std::uint64_t{0};
    d = std::trunc(d);
    if (d >= 0) return d >= two_pow_64 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(d);
    if (-d >= two_pow_64) return ~std::uint64_t{0};
    return std::uint64_t{0} - static_cast<std::uint64_t>(-d);
}

// Square and multiply, wrapping modulo 2^64: e = 5 (binary 101) multiplies in base and base^4, so
// a long skip needs at most 32 rounds.
std::uint64_t power(std::uint64_t base, std::uint32_t e) {
    std::uint64_t result = 1;
    while (e != 0) {
        if (e & 1u) result *= base;
        base *= base;
        e >>= 1;
    }
    return result;
}

}  // namespace

std::uint32_t Generator::next() {
    std::uint64_t x = state_;
    // The top three bits, 0 to 7, choose the final shift of 22 to 29.
    const unsigned count = static_cast<unsigned>(x >> 61);
    state_ = x * multiplier;
    x ^= x >> 22;
    return static_cast<std::uint32_t>(x >> (22 + count));
}

void Generator::seed_state(std::uint64_t v) {
    // The set low bits keep the state odd and so never zero; seeds 0 to 3 give the same sequence.
    state_ = v | 3u;
    advance(1);
}

void Generator::set_seed(double seed) {
    seed_state(to_u64(seed));
    seed_ = seed;
}

void Generator::set_seed(std::uint64_t seed) {
    seed_state(seed);
    seed_ = seed;
}

double Generator::get_seed() const {
    if (auto* u = std::get_if<std::uint64_t>(&seed_)) return static_cast<double>(*u);
    return std::get<double>(seed_);
}

void Generator::advance(double steps) {
    if (!std::isfinite(steps)) return;
    const double n = std::floor(steps);
    if (n < 1) return;
    // n modulo 2^32, exact for every finite double.
    const auto e = static_cast<std::uint32_t>(std::fmod(n, two_pow_32));
    state_ = power(multiplier, e) * state_;
}

double Generator::get_real(double a, double b) {
    const double u = static_cast<double>(next());
    return (u / two_pow_32) * (b - a) + a;
}

double Generator::get_int(double a, double b) {
    constexpr std::uint64_t limit = 4294967295u;
    const std::uint64_t r = to_u64(b - a);
    std::uint64_t value;
    if (r < limit) {
        const std::uint64_t s = r + 1;
        std::uint64_t p = static_cast<std::uint64_t>(next()) * s;
        std::uint64_t low = p & 0xffffffffu;
        // The threshold is below s, so the costly modulo can wait until low < s. For s = 6, a draw
        // of 3000000000 gives 4 without it.
        if (low < s) {
            const std::uint64_t t = threshold(s);
            while (low < t) {
                p = static_cast<std::uint64_t>(next()) * s;
                low = p & 0xffffffffu;
            }
        }
        value = p >> 32;
    } else if (r > limit) {
        // A negative width such as -1 lands here too, as 2^64 - 1. Two draws are used up and the
        // second counts.
        next();
        value = next();
    } else {
        value = next();
    }
    double result = static_cast<double>(value) + a;
    if (result >= 2147483648.0) result -= two_pow_32;
    return result;
}

}  // namespace qv::compat::game21::random
