// The back end of every run that does not render video: each sound object is an audio source of
// the platform, which decodes and plays it in real time.
#pragma once

#include <memory>

#include "audio/object.hpp"
#include "platform/audio.hpp"

namespace qv::audio::immediate {

class Object : public AudioObject {
public:
    explicit Object(std::unique_ptr<platform::audio::Source> source);

    double volume() const override { return volume_; }
    void set_volume(double volume) override;
    bool looping() const override { return looping_; }
    void set_looping(bool looping) override;
    bool playing() const override;
    void play() override;
    void stop() override;
    void seek(double seconds) override;
    double pitch() const override { return pitch_; }
    void set_pitch(double pitch) override;
    void release() override;
    bool released() const override { return !source_; }

    // The platform source, none after release.
    platform::audio::Source* source() const { return source_.get(); }

private:
    std::unique_ptr<platform::audio::Source> source_;
    double volume_ = 1;
    double pitch_ = 1;
    bool looping_ = false;
};

class Player : public Backend {
public:
    AudioObjectPtr new_static(const std::string& path) override;
    AudioObjectPtr new_static(SoundDataPtr data) override;
    AudioObjectPtr new_stream(const std::string& path) override;
    void update(double) override {}
    void set_encoder(std::shared_ptr<AudioSink>) override {}
};

}  // namespace qv::audio::immediate
