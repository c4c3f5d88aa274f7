/*
 * Keeps one generator per thread, seeded from two 32-bit draws, for effects that need no
 * repeatable sequence.
 */
#include "compat/game21/visual_random.hpp"

#include <random>

#include "context.hpp"

namespace qv::compat::game21::visual_random {

Generator::Generator() {
    std::random_device rd;
    state_ = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

double Generator::uniform() {
    // splitmix64: small, fast, and good enough for jitter on screen.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

Generator& instance() { return qv::local<Generator>(); }

double uniform() { return instance().uniform(); }

}  // namespace qv::compat::game21::visual_random
