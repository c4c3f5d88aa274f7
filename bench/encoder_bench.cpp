// Frames per second of the encoder path alone (pre-made 1920x1080 frames and tone blocks
// through the front end into an MP4 file, start to finished file), and its ratio to real time
// at 60 frames a second. The target is at least real time with the fastest preset.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/audio.hpp"
#include "context.hpp"
#include "game_handler/video.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace qv;
namespace video = game_handler::video;

constexpr int width = 1920, height = 1080, fps = 60;
constexpr int frames_per_video = 240;

// The library beside the program, or (for the build tree) in ../lib, or QVANE_ENCODE_LIB.
std::string library() {
    if (const char* env = std::getenv("QVANE_ENCODE_LIB")) return env;
    std::string beside = video::library_path();
    if (std::filesystem::exists(beside)) return beside;
    return platform::fs::base_directory() + "../lib/libencode.so";
}

// Moving gradients with some noise, so that the encoder has real work on every frame.
std::vector<std::vector<std::uint8_t>> make_frames(int count) {
    std::vector<std::vector<std::uint8_t>> frames(count, std::vector<std::uint8_t>(width * height * 4));
    std::uint32_t noise = 12345;
    for (int f = 0; f < count; ++f) {
        auto& p = frames[f];
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                p[i] = static_cast<std::uint8_t>(x / 8 + f * 3);
                p[i + 1] = static_cast<std::uint8_t>(y / 4 + f);
                p[i + 2] = static_cast<std::uint8_t>(((x + y + f * 5) / 16) % 2 ? 200 : 40 + (noise >> 29));
                p[i + 3] = 255;
            }
        }
    }
    return frames;
}

void BM_Encode1080p(benchmark::State& state, const char* preset) {
    Context ctx;
    Context::Scope scope(ctx);
    setenv("QVANE_ENCODE_PRESET", preset, 1);
    video::load_from(library());
    if (!video::available()) {
        state.SkipWithError("libencode not found");
        return;
    }
    static const auto frames = make_frames(16);
    std::string out = (std::filesystem::temp_directory_path() / "qvane_encoder_bench.mp4").string();
    std::int64_t total = 0;
    for (auto _ : state) {
        video::start(out, width, height, fps, audio::sample_rate);
        int block = *video::audio_frame_size();
        audio::SoundData tone(block, audio::sample_rate, 2);
        for (int i = 0; i < block; ++i) {
            double v = 0.4 * std::sin(2 * M_PI * 440 * i / audio::sample_rate);
            tone.set_sample(i, 0, v);
            tone.set_sample(i, 1, v);
        }
        std::int64_t samples = 0;
        for (int f = 0; f < frames_per_video; ++f) {
            video::supply_video_data(frames[f % frames.size()].data());
            while (samples < static_cast<std::int64_t>(f + 1) * audio::sample_rate / fps) {
                video::supply_audio_data(tone);
                samples += block;
            }
        }
        video::stop();
        total += frames_per_video;
    }
    std::filesystem::remove(out);
    unsetenv("QVANE_ENCODE_PRESET");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(total) / fps, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Encode1080p, ultrafast_default, "ultrafast")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Encode1080p, veryfast, "veryfast")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    platform::fs::init(argc > 0 ? argv[0] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
