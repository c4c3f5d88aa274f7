// The software mixer used while rendering video: every sound object is mixed frame by frame at
// 48000 Hz into 16-bit stereo, and each finished frame goes to the encoder when one is set, else
// to a queueable output source. It advances by the time its caller passes, not by the clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/object.hpp"
#include "platform/audio.hpp"

namespace qv::audio::queue {

inline constexpr int sample_rate = 48000;
inline constexpr int default_frame_size = 800;

// Resamples to 48000 Hz at `pitch` over `duration` seconds (default the whole buffer), blending
// the two neighbours of each position with a cubic weight. Never reads past the source's end:
// what it cannot blend stays silent.
SoundDataPtr resample(const SoundData& source, double pitch = 1, std::optional<double> duration = std::nullopt);

class Mixer;

class Object : public AudioObject {
public:
    double volume() const override { return volume_; }
    void set_volume(double volume) override { volume_ = checked_volume(volume); }
    bool looping() const override { return looping_; }
    void set_looping(bool looping) override { looping_ = looping; }
    bool playing() const override { return playing_; }
    void play() override;
    void stop() override { playing_ = false; }
    void seek(double seconds) override;
    double pitch() const override { return pitch_; }
    void set_pitch(double pitch) override;
    void release() override;
    bool released() const override { return released_; }

    // What the mixer reads: the current buffer (none for a stream before its first chunk and
    // after a seek), the index of its next sample, and the object's rates.
    const SoundData* data() const { return data_.get(); }
    std::int64_t position() const { return position_; }
    std::int64_t object_sample_rate() const { return sample_rate_; }
    int source_rate() const { return source_rate_; }
    bool is_stream() const { return decoder_ != nullptr; }

    // Adds this object's next samples to the frame (interleaved stereo).
    void mix_into(std::int16_t* frame, std::int64_t frame_size);

private:
    friend class Mixer;
    Object() = default;

    bool next_chunk();
    void end();

    Mixer* mixer_ = nullptr;
    SoundDataPtr source_data_;
    std::unique_ptr<platform::sound::Decoder> decoder_;
    SoundDataPtr data_;
    int source_rate_ = sample_rate;
    std::int64_t sample_rate_ = sample_rate;
    std::int64_t position_ = 0;
    double pitch_ = 1;
    bool looping_ = false;
    bool playing_ = false;
    double volume_ = 1;
    bool released_ = false;
};

class Mixer : public Backend {
public:
    // Without `headless`, opens a queueable output source at once.
    explicit Mixer(bool headless);
    ~Mixer() override;
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    AudioObjectPtr new_static(const std::string& path) override;
    AudioObjectPtr new_static(SoundDataPtr data) override;
    // A stream of an already opened decoder (new_stream(path) opens the file).
    AudioObjectPtr new_stream(std::unique_ptr<platform::sound::Decoder> decoder);
    AudioObjectPtr new_stream(const std::string& path) override;
    void update(double seconds) override;
    void set_encoder(std::shared_ptr<AudioSink> encoder) override;

    int frame_size() const { return frame_size_; }
    double samples_to_mix() const { return to_mix_; }
    const std::vector<std::shared_ptr<Object>>& objects() const { return objects_; }
    bool has_output_source() const { return output_ != nullptr; }

private:
    friend class Object;
    void remove(Object* o);
    void make_frame();

    std::vector<std::shared_ptr<Object>> objects_;
    double to_mix_ = 0;
    int frame_size_ = default_frame_size;
    std::shared_ptr<AudioSink> encoder_;
    std::unique_ptr<SoundData> frame_;
    std::unique_ptr<platform::audio::Source> output_;
};

}  // namespace qv::audio::queue
