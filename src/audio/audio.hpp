// The one audio interface of the program. It hides which back end plays the sound: the
// immediate one (platform sources playing in real time) in every run without rendering, or the
// queue mixer (software mixing into the video encoder) when rendering. The back end is chosen
// once, by `load` at start-up. Headless runs open no audio device: their sound objects are
// silent stand-ins that only keep their fields.
#pragma once

#include <memory>
#include <string>

#include "audio/object.hpp"

namespace qv::audio {

enum class Mode { immediate, queue };

// Chooses the back end of the calling thread. Without a call the thread runs headless on the
// immediate back end, so worker threads never touch an audio device.
void load(Mode mode, bool headless);
Mode mode();
bool headless();
Backend& backend();

AudioObjectPtr new_static(const std::string& path);
AudioObjectPtr new_static(SoundDataPtr data);
AudioObjectPtr new_stream(const std::string& path);

// Queue mixer: mixes and hands out every whole frame that `seconds` allows. Immediate: nothing.
void update(double seconds = 0);

// Plays a sound data through its one cached static object (made on first use), or an object
// itself: volume = sound_volume, seek(0), play. Playing a sound still playing restarts it.
// Null does nothing.
void play_sound(const SoundDataPtr& data);
void play_sound(const AudioObjectPtr& object);

// Queue mixer: finished frames go to `encoder`, sized by its audio_frame_size (800 without one).
void set_encoder(std::shared_ptr<AudioSink> encoder);

inline constexpr int sample_rate = 48000;

// The volume every sound started by play_sound gets (written by the game handler).
double sound_volume();
void set_sound_volume(double volume);

}  // namespace qv::audio
