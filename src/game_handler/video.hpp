// The video encoder front end: the program's only contact with the native encoder library
// "lib/libencode.so" (".dylib" on "OS X" and "iOS", ".dll" on "Windows") beside the executable,
// reached through its C interface (start_encoding, get_audio_frame_size, supply_video_data,
// supply_audio_data, stop_encoding). One video at a time, main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/object.hpp"
#include "platform/canvas.hpp"

namespace qv::game_handler::video {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's native path: the program's folder, "lib/" and the file name of the platform.
std::string library_path();

// Loads the library from library_path() (once per thread; later calls do nothing). A library
// that cannot be loaded is logged ("Failed to load '%s'. The video encoder is unavailable.
// Error: %s") and every later start fails.
void load();
// Loads from another native path instead (tests, benchmarks); an empty path unloads.
void load_from(const std::string& path);
bool available();

// Checks, in this order: even width and height ("width and height must be a multiple of 2."),
// a loaded library ("Tried to encode video without encoder."), a started encoder ("Failed to
// initialize ffmpeg."); then stores audio_frame_size and sets running.
void start(const std::string& path, int width, int height, int frame_rate, int sample_rate);
// Canvas frames read back at once, at most; the library gets each frame that many calls later
// (or at flush_video_data or stop), in order, while the next ones are drawn.
inline constexpr int frames_in_flight = 3;

// One frame: the canvas's pixels as drawn so far, read back asynchronously. Throws "Failed
// sending video frame." when the library refuses it or an earlier frame.
void supply_video_data(platform::Canvas& frame);
// Hands the library every canvas frame still being read back ("Failed sending video frame.").
void flush_video_data();
// One frame from memory: width x height RGBA pixels, rows from the top.
void supply_video_data(const std::uint8_t* rgba);
// One block of audio_frame_size stereo 16-bit frames ("Failed sending audio frame.").
void supply_audio_data(const audio::SoundData& block);
// Flushes the canvas frames (a refusal is logged), then ends the video.
void stop();
bool running();
std::optional<int> audio_frame_size();

// The encoder as the audio layer's sink (for audio::set_encoder).
std::shared_ptr<audio::AudioSink> audio_sink();

}  // namespace qv::game_handler::video
