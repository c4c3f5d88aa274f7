// Sound decoding: whole files into sample buffers, and streaming decoders that hand out a file's
// samples chunk by chunk and can seek. Files are read through the virtual file system.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform::sound {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A buffer of 16-bit samples, channels interleaved. Sample values read and written through
// get_sample/set_sample run from -1 to 1; writes outside that range are clamped.
class SoundData : public Handle {
public:
    SoundData(std::int64_t sample_count, int sample_rate, int channel_count);
    SoundData(std::vector<std::int16_t> interleaved, int sample_rate, int channel_count);

    std::string_view type_name() const override { return "SoundData"; }

    std::int64_t sample_count() const { return sample_count_; }  // per channel
    int sample_rate() const { return sample_rate_; }
    int channel_count() const { return channel_count_; }
    int bit_depth() const { return 16; }
    double duration() const { return static_cast<double>(sample_count_) / sample_rate_; }

    // Index counted from 0, channel from 0. Out-of-range indices throw Error.
    double get_sample(std::int64_t index, int channel) const;
    void set_sample(std::int64_t index, int channel, double value);
    void clear();  // all samples 0

    std::int16_t* data() { return samples_.data(); }
    const std::int16_t* data() const { return samples_.data(); }
    std::size_t size_bytes() const { return samples_.size() * sizeof(std::int16_t); }

    static double to_double(std::int16_t s) { return s <= -32767 ? -1.0 : s / 32767.0; }
    static std::int16_t to_int16(double v) { return from_scaled(v * 32767.0); }

    // The same values on the scale of the stored samples (-1 to 1 is -32767 to 32767), for
    // code that works through many samples at once.
    static double scaled(std::int16_t s) { return s < -32767 ? -32767.0 : static_cast<double>(s); }
    static std::int16_t from_scaled(double v) {
        // NaN becomes the minimum rather than reaching the conversion.
        v = v > -32767.0 ? (v < 32767.0 ? v : 32767.0) : -32767.0;
        // Rounds to the nearest, ties to even, as lrint does, without a library call: adding
        // and taking away 1.5 * 2^52 leaves no fraction bits.
        constexpr double shift = 6755399441055744.0;
        return static_cast<std::int16_t>((v + shift) - shift);
    }

private:
    std::vector<std::int16_t> samples_;
    std::int64_t sample_count_;
    int sample_rate_;
    int channel_count_;
};

using SoundDataPtr = std::shared_ptr<SoundData>;

// A streaming decoder over a file's bytes (held in memory).
class Decoder {
public:
    // `name` is used in error messages only. Throws Error when the bytes do not decode.
    Decoder(std::string bytes, std::string name, std::size_t chunk_bytes = default_chunk_bytes);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    static constexpr std::size_t default_chunk_bytes = 16384;

    int sample_rate() const;
    int channel_count() const;
    double duration() const;  // seconds
    const std::string& name() const;

    // The next chunk, or nullptr at the end of the file.
    SoundDataPtr decode();
    // Reads the next chunk's samples into `out` (interleaved); returns the sample count per
    // channel, 0 at the end.
    std::int64_t decode_into(std::vector<std::int16_t>& out);
    // Moves to the given time (clamped to the file); the next chunk starts there.
    void seek(double seconds);
    bool at_end() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Opens a file of the virtual file system for streaming.
std::unique_ptr<Decoder> open_decoder(const std::string& path, std::size_t chunk_bytes = Decoder::default_chunk_bytes);
// Decodes a whole file of the virtual file system.
SoundDataPtr decode_file(const std::string& path);
// Decodes whole file contents held in memory.
SoundDataPtr decode_bytes(std::string bytes, const std::string& name);

}  // namespace qv::platform::sound
