// Audio output on OpenAL: static sources (a whole sample buffer), streaming sources (fed from a
// decoder by the device's feeder thread) and queueable sources (the caller queues 16-bit buffers).
// The device opens with the first source of a thread's context and closes when the last source
// and the context are gone; nothing opens it before a source is made.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/sound_decoder.hpp"

namespace qv::platform::audio {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Device;

class Source {
public:
    enum class Kind { static_source, stream, queue };

    // A source playing the whole buffer.
    static std::unique_ptr<Source> make_static(sound::SoundDataPtr data);
    // A source playing the decoder's file while it decodes it.
    static std::unique_ptr<Source> make_stream(std::unique_ptr<sound::Decoder> decoder);
    // A source the caller feeds with `queue`; format 16-bit, `channels` 1 or 2.
    static std::unique_ptr<Source> make_queue(int sample_rate, int channels, int buffer_count);

    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    Kind kind() const;
    void play();
    void stop();  // pauses: the position stays
    bool is_playing() const;
    void set_volume(double volume);  // clamped to 0..1
    double volume() const;
    void set_looping(bool looping);  // not for queueable sources
    bool looping() const;
    // Throws Error unless the pitch is a finite number greater than 0.
    void set_pitch(double pitch);
    double pitch() const;
    void seek(double seconds);
    double tell() const;  // seconds into the sound

    // Queueable sources: appends a buffer of the source's format; false when all buffers are
    // in use (the buffer is then dropped).
    bool queue(const sound::SoundData& data);
    int free_buffer_count() const;

    // Streams: how many times the decoder went back to the start because the source loops.
    std::int64_t loop_count() const;

    struct Impl;

private:
    explicit Source(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether the calling thread's context holds an open audio device.
bool device_open();

}  // namespace qv::platform::audio
