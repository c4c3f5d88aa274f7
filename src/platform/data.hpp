// Byte utilities: zlib streams and raw deflate, CRC-32, base64, hexadecimal, SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::platform::data {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Output caps: decompressing never produces more than this unless the caller asks for more.
inline constexpr std::size_t default_max_inflated = 64u << 20;

// A zlib stream (header, deflate data, Adler-32) at the given level (0-9, -1 the library default).
std::string compress(std::string_view in, int level = -1);
// Decompresses one zlib stream; bytes after its end are ignored. Throws Error with the
// decompressor's message on bad data, on a truncated stream and when the output would exceed
// `max_size`.
std::string decompress(std::string_view in, std::size_t max_size = default_max_inflated);

// Raw deflate data, without header or checksum (ZIP entries).
std::string deflate_raw(std::string_view in, int level = -1);
std::string inflate_raw(std::string_view in, std::size_t max_size = default_max_inflated);

// CRC-32 as zlib and ZIP compute it; pass the previous result to continue a running checksum.
std::uint32_t crc32(std::string_view in, std::uint32_t previous = 0);

std::string base64_encode(std::string_view in);
// Accepts padded or unpadded input; throws Error on characters outside the alphabet.
std::string base64_decode(std::string_view in);

// Lower-case digits.
std::string hex_encode(std::string_view in);
// Accepts either case; throws Error on an odd length or a non-digit.
std::string hex_decode(std::string_view in);

// The 32-byte digest, and the same as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view in);
std::string sha256_hex(std::string_view in);

}  // namespace qv::platform::data
