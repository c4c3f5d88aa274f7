// libFuzzer target of the replay decoder. The first byte chooses whether the rest is fed as a
// compressed file or as inflated bytes (which reach the body parsers far more often). Every
// input must either fail with a replay error or decode into a replay whose encoding is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "replay.hpp"

using qv::replay::Replay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    Replay r;
    try {
        if (bytes[0] & 1) r.read(in);
        else r.read_decompressed(in);
    } catch (const qv::replay::Error&) {
        return 0;
    }
    // Anything that decodes encodes, and decoding that encoding gives the same bytes again.
    std::string first = r.encode();
    Replay again;
    again.read_decompressed(first);
    if (again.encode() != first) {
        std::fprintf(stderr, "re-encoding is not stable\n");
        std::abort();
    }
    return 0;
}
