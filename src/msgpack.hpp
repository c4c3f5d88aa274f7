// The MessagePack subset of replay data blocks and stored level options: strings as raw types
// only, no binary or extension types, 64-bit unsigned integers as such, other integers beyond
// 32 bits as doubles. The type bytes written are part of the file formats.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::msgpack {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tables nested deeper than this are refused, when encoding (cycles) and when decoding.
inline constexpr int default_max_depth = 64;

// Appends the encoding of `v`. Throws Error on a value the subset cannot hold (a handle).
void encode(const platform::Value& v, std::string& out, int max_depth = default_max_depth);
std::string encode(const platform::Value& v);

// Decodes one object starting at `pos` and moves `pos` past it. Throws Error on data that ends
// early, on a type byte outside the subset and on nesting deeper than `max_depth`.
platform::Value decode(std::string_view bytes, std::size_t& pos, int max_depth = default_max_depth);

}  // namespace qv::msgpack
