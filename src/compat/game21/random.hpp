// The 2.1 simulation's random generator: a 64-bit multiplicative congruential generator whose
// output is permuted to 32 bits (xorshift high, then a random shift). Every game decision of a 2.1
// attempt draws from it, so a replay re-simulates only if every step here matches the legacy game.
// The game record owns the one an attempt uses.
#pragma once

#include <cstdint>
#include <variant>

namespace qv::compat::game21::random {

class Generator {
public:
    static constexpr std::uint64_t initial_state = 0xcafef00dd15ea5e7ull;
    static constexpr std::uint64_t multiplier = 6364136223846793005ull;

    // A whole number given as a double, or an unsigned 64-bit integer.
    void set_seed(double seed);
    void set_seed(std::uint64_t seed);
    // The value last given to set_seed (an unsigned seed as the nearest double).
    double get_seed() const;
    // Skips floor(steps) draws, taken modulo 2^32; fractions, values below 1, inf and NaN skip nothing.
    void advance(double steps);
    // (draw / 2^32) * (b - a) + a.
    double get_real(double a, double b);
    // A whole number from a to b (both included), wrapped into the signed 32-bit range from above.
    double get_int(double a, double b);

    // One raw 32-bit draw.
    std::uint32_t next();

    std::uint64_t state() const { return state_; }
    // The rejection threshold of a range of s values: (2^64 - s) mod s on 64 bits.
    static std::uint64_t threshold(std::uint64_t s) { return (0 - s) % s; }

private:
    void seed_state(std::uint64_t v);

    std::uint64_t state_ = initial_state;
    std::variant<double, std::uint64_t> seed_ = 0.0;
};

}  // namespace qv::compat::game21::random
