// Small sound files written by the tests themselves: 16-bit PCM WAV with exact sample values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

inline std::string wav_bytes(const std::vector<std::int16_t>& interleaved, int sample_rate, int channels) {
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out += "RIFF";
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sample_rate));
    u32(static_cast<std::uint32_t>(sample_rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out += "data";
    u32(data_bytes);
    for (std::int16_t s : interleaved) u16(static_cast<std::uint16_t>(s));
    return out;
}

// A ramp 0, 1, 2, ... (as raw sample values), so every sample tells where it came from.
inline std::vector<std::int16_t> ramp(std::int64_t frames, int channels, std::int16_t start = 0) {
    std::vector<std::int16_t> v;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) v.push_back(static_cast<std::int16_t>(start + i + c * 10000));
    return v;
}

}  // namespace qv::test
