/*
 * Folds each value's bits into one hash, lowest byte first by shifting, so host byte order does
 * not matter but field order does.
 */
#include "compat/legacy/digest.hpp"

#include <bit>

namespace qv::compat::legacy::digest {

std::uint64_t hash(const Fields& fields) {
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& [name, v] : fields) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    return h;
}

}  // namespace qv::compat::legacy::digest
