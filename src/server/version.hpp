// Version constants of the ranking protocol.
#pragma once

#include <cstdint>

namespace qv::server::version {

struct Triple {
    std::uint8_t major, minor, micro;
};

// Written into every frame the server sends; its major is accepted in received frames.
inline constexpr Triple COMPAT_GAME_VERSION{2, 1, 7};
// Frames of this protocol version go to the 2.1 packet handler.
inline constexpr std::uint8_t COMPAT_PROTOCOL_VERSION = 0;
// Its major is accepted in received frames.
inline constexpr Triple GAME_VERSION{3, 0, 0};
// Accepted in received frames, which are then ignored.
inline constexpr std::uint8_t PROTOCOL_VERSION = 1;

}  // namespace qv::server::version
