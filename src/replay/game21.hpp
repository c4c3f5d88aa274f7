// Reader of the legacy 2.1 replay layout (format version 0): one input bitmask per tick,
// little-endian fields. Never written.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::replay {
class Replay;
}

namespace qv::replay::game21 {

// Fills `out` from the decompressed bytes, starting at `pos` (just after the format version).
// Throws replay::Error when the bytes end before a field is complete.
void read(Replay& out, std::string_view bytes, std::size_t pos);

}  // namespace qv::replay::game21
