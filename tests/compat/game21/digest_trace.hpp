// The digests of a 2.1 game tick by tick, and where two runs of it part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/game21.hpp"

namespace qv::test {

struct TickDigest {
    std::uint64_t digest;
    std::vector<compat::game21::Game::DigestField> fields;
};
using DigestTrace = std::vector<TickDigest>;

inline TickDigest take_digest(compat::game21::Game& game) { return {game.digest(), game.digest_fields()}; }

// Empty when the runs agree; else the first tick (counted from 1) and the first field that
// differ, e.g. "tick 12: style".
inline std::string first_difference(const DigestTrace& a, const DigestTrace& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const std::string tick = "tick " + std::to_string(i + 1) + ": ";
        for (std::size_t f = 0; f < a[i].fields.size() && f < b[i].fields.size(); ++f) {
            if (a[i].fields[f].hash != b[i].fields[f].hash) return tick + a[i].fields[f].name;
        }
        if (a[i].fields.size() != b[i].fields.size()) return tick + "the fields";
        if (a[i].digest != b[i].digest) return tick + "the digest";
    }
    if (a.size() != b.size()) return "tick " + std::to_string(std::min(a.size(), b.size()) + 1) + ": one run ended";
    return {};
}

// The digests of every tick folded into one number; `fields` folds the fields' hashes instead.
inline std::uint64_t fold(const DigestTrace& trace, bool fields = false) {
    std::uint64_t folded = 1469598103934665603ull;
    for (const auto& t : trace) {
        if (!fields) {
            folded = (folded ^ t.digest) * 1099511628211ull;
            continue;
        }
        for (const auto& f : t.fields) folded = (folded ^ f.hash) * 1099511628211ull;
    }
    return folded;
}

}  // namespace qv::test
