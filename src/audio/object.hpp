// What both audio back ends share: the sound object callers hold, the back-end interface, and
// the sink that takes finished audio frames when a video is rendered.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/sound_decoder.hpp"

namespace qv::audio {

using platform::sound::SoundData;
using platform::sound::SoundDataPtr;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pitches outside this range are brought into it: a vanishing pitch would make the mixer
// stretch every chunk without bound.
inline constexpr double min_pitch = 0.01;
inline constexpr double max_pitch = 100.0;

// The pitch an object applies; throws Error for a pitch that is not a number greater than 0.
inline double checked_pitch(double pitch) {
    if (!(pitch > 0) || std::isnan(pitch)) throw Error("Invalid pitch: pitch must be a number greater than 0.");
    if (pitch < min_pitch) return min_pitch;
    if (pitch > max_pitch) return max_pitch;
    return pitch;
}

// Volumes run from 0 to 1; anything else (NaN included) is brought into that range.
inline double checked_volume(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

class AudioObject {
public:
    virtual ~AudioObject() = default;

    virtual double volume() const = 0;
    virtual void set_volume(double volume) = 0;
    virtual bool looping() const = 0;
    virtual void set_looping(bool looping) = 0;
    virtual bool playing() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;  // the position stays
    virtual void seek(double seconds) = 0;
    virtual double pitch() const = 0;
    virtual void set_pitch(double pitch) = 0;  // throws Error unless pitch > 0
    // Frees the sound data or decoder; every later call does nothing.
    virtual void release() = 0;
    virtual bool released() const = 0;
};

using AudioObjectPtr = std::shared_ptr<AudioObject>;

// Receives the mixer's finished frames while a video is rendered (the video encoder).
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Sample frames each block must hold; none when the sink has no preference.
    virtual std::optional<int> audio_frame_size() const = 0;
    // One block of audio_frame_size stereo 16-bit frames at 48000 Hz; throws when refused.
    virtual void supply_audio_data(const SoundData& frame) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual AudioObjectPtr new_static(const std::string& path) = 0;
    virtual AudioObjectPtr new_static(SoundDataPtr data) = 0;
    virtual AudioObjectPtr new_stream(const std::string& path) = 0;
    virtual void update(double seconds) = 0;
    virtual void set_encoder(std::shared_ptr<AudioSink> encoder) = 0;
};

}  // namespace qv::audio
