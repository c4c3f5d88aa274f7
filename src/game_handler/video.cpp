/*
 * Feeds pictures and sound to an encoder library loaded at run time. Canvases pass through a
 * reader that may deliver their pixels later, while audio blocks come in through a sink; both end
 * in the library's C functions. A shared State keeps the library, the running flag and the size of
 * the current video. Loading must come before start, and start before anything is supplied; stop
 * hands over the outstanding frames before it closes the encoding.
 */
#include "game_handler/video.hpp"

#include "context.hpp"
#include "log.hpp"
#include "platform/canvas_reader.hpp"
#include "platform/dynlib.hpp"
#include "platform/filesystem.hpp"
#include "platform/window.hpp"

namespace qv::game_handler::video {

namespace {

const log::Logger& logger() {
    static const log::Logger l("game_handler.video");
    return l;
}

// The function pointers are valid only while lib stays open, so they live and die with it.
struct Library {
    std::unique_ptr<platform::dynlib::Library> lib;
    int (*start_encoding)(const char*, int, int, int, int) = nullptr;
    int (*get_audio_frame_size)() = nullptr;
    int (*supply_video_data)(const void*) = nullptr;
    int (*supply_audio_data)(const void*) = nullptr;
    void (*stop_encoding)() = nullptr;
};

struct State {
    // Set by failed attempts too, so load() tries, and logs a failure, only once.
    bool load_tried = false;
    std::unique_ptr<Library> library;
    bool running = false;
    std::optional<int> audio_frame_size;
    // Each canvas is compared with this size, because the library gets a bare pointer that carries
    // none.
    int width = 0, height = 0;
    // Canvas frames read back but not yet handed to the library (made on the first one).
    std::unique_ptr<platform::CanvasReader> reader;
};

State& state() { return local<State>(); }

std::unique_ptr<Library> open_library(const std::string& path) {
    auto l = std::make_unique<Library>();
    l->lib = platform::dynlib::Library::open(path);
    l->start_encoding = l->lib->function<int(const char*, int, int, int, int)>("start_encoding");
    l->get_audio_frame_size = l->lib->function<int()>("get_audio_frame_size");
    l->supply_video_data = l->lib->function<int(const void*)>("supply_video_data");
    l->supply_audio_data = l->lib->function<int(const void*)>("supply_audio_data");
    l->stop_encoding = l->lib->function<void()>("stop_encoding");
    return l;
}

void try_load(State& s, const std::string& path) {
    s.load_tried = true;
    // The old library goes first, so after a failed load there is none rather than the previous
    // one.
    s.library.reset();
    try {
        s.library = open_library(path);
    } catch (const platform::dynlib::Error& e) {
        logger()("Failed to load '" + path + "'. The video encoder is unavailable. Error: " + e.what());
    }
}

class Sink : public audio::AudioSink {
public:
    std::optional<int> audio_frame_size() const override { return video::audio_frame_size(); }
    void supply_audio_data(const audio::SoundData& frame) override { video::supply_audio_data(frame); }
};

}  // namespace

std::string library_path() {
    std::string os = platform::window::os_name();
    const char* file = "libencode.so";
    // Any system not named here gets the ".so" file.
    if (os == "OS X" || os == "iOS") file = "libencode.dylib";
    else if (os == "Windows") file = "libencode.dll";
    return platform::fs::base_directory() + "lib/" + file;
}

void load() {
    State& s = state();
    if (s.load_tried) return;
    try_load(s, library_path());
}

void load_from(const std::string& path) {
    State& s = state();
    // A running video has to be closed by the library that opened it, before that library is
    // replaced.
    if (s.running) stop();
    if (path.empty()) {
        // An empty path unloads the library, and the mark keeps a later load() from bringing it
        // back.
        s.load_tried = true;
        s.library.reset();
        return;
    }
    try_load(s, path);
}

bool available() { return state().library != nullptr; }

void start(const std::string& path, int width, int height, int frame_rate, int sample_rate) {
    State& s = state();
    if (width % 2 != 0 || height % 2 != 0) throw Error("width and height must be a multiple of 2.");
    if (!s.library) throw Error("Tried to encode video without encoder.");
    if (s.running) throw Error("Failed to initialize ffmpeg.");  // one video at a time
    // Zero and negative even sizes pass the check for multiples of 2, so they are stopped here,
    // before the library is called.
    if (width <= 0 || height <= 0 || s.library->start_encoding(path.c_str(), width, height, frame_rate, sample_rate) != 0) {
        throw Error("Failed to initialize ffmpeg.");
    }
    // The state changes only after the library accepted the start, so a refused start leaves
    // running false.
    s.audio_frame_size = s.library->get_audio_frame_size();
    s.width = width;
    s.height = height;
    s.running = true;
}

void supply_video_data(platform::Canvas& frame) {
    State& s = state();
    if (!s.running) throw Error("Failed sending video frame.");
    if (frame.width() != s.width || frame.height() != s.height) throw Error("Failed sending video frame.");
    if (!s.reader) s.reader = std::make_unique<platform::CanvasReader>(frames_in_flight);
    // The callback may run in a later call than the one that queued the canvas, which is why the
    // end of a video needs flush_video_data().
    s.reader->start(frame, [](const std::uint8_t* rgba) { supply_video_data(rgba); });
}

void flush_video_data() {
    State& s = state();
    if (!s.reader) return;
    // The callback does the work; the loop ends when take() has no frame left to give.
    while (s.reader->take([](const std::uint8_t* rgba) { supply_video_data(rgba); })) {
    }
}

void supply_video_data(const std::uint8_t* rgba) {
    State& s = state();
    // A running video implies a loaded library, since start() refuses without one and load_from()
    // stops before swapping, so the pointer needs no check.
    if (!s.running || s.library->supply_video_data(rgba) != 0) throw Error("Failed sending video frame.");
}

void supply_audio_data(const audio::SoundData& block) {
    State& s = state();
    // The library reads exactly audio_frame_size stereo frames.
    if (!s.running || block.channel_count() != 2 || !s.audio_frame_size ||
        block.sample_count() != *s.audio_frame_size || s.library->supply_audio_data(block.data()) != 0) {
        throw Error("Failed sending audio frame.");
    }
}

void stop() {
    State& s = state();
    // Makes a second stop harmless, as when a failed render is cleaned up after the encoder has
    // already ended.
    if (!s.running) return;
    // The frames still being read back go in first, as far as the library takes them.
    try {
        // Must run while running is still true, or supply_video_data() would throw on the first
        // frame. An error is only logged, so that the encoding is still closed below.
        flush_video_data();
    } catch (const std::exception& e) {
        logger()("Failed sending video frame:", e.what());
    }
    if (s.reader) s.reader->release();
    s.reader.reset();
    s.running = false;
    s.library->stop_encoding();
}

bool running() { return state().running; }
std::optional<int> audio_frame_size() { return state().audio_frame_size; }

// Each sink forwards to the same shared state, so it can be made before or after start().
std::shared_ptr<audio::AudioSink> audio_sink() { return std::make_shared<Sink>(); }

}  // namespace qv::game_handler::video
