// The per-tick digest of a legacy game's simulated values: the values by name, in the order a
// game lists them, and their hash (FNV-1a over each value's bits, names left out), which the
// golden values and the re-simulation tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::compat::legacy::digest {

using Fields = std::vector<std::pair<std::string, double>>;

std::uint64_t hash(const Fields& fields);

}  // namespace qv::compat::legacy::digest
