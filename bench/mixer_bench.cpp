// Seconds of 48 kHz stereo the software mixer produces per second of CPU, with 8 streams at
// different pitches (so every chunk is resampled). Must stay above 200 times real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/queue.hpp"
#include "context.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace qv;

// Stands where an encoder would and keeps one sample of each chunk. The benchmark loop reads the
// sum, which gives the mixed data a visible use. A chunk must hold at least one sample, since the
// first is read unchecked.
struct NullSink : audio::AudioSink {
    std::int64_t sum = 0;
    std::optional<int> audio_frame_size() const override { return 1024; }
    void supply_audio_data(const audio::SoundData& f) override { sum += f.data()[0]; }
};

// Builds a 16-bit PCM file in memory, samples interleaved by channel. Channel c carries (c + 1)
// times the frequency, and the peak of 8000 stays well inside the 16-bit range.
std::string wav(int seconds, int rate, int channels, double freq) {
    std::vector<std::int16_t> s;
    for (int i = 0; i < seconds * rate; ++i)
        for (int c = 0; c < channels; ++c)
            s.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * freq * (c + 1) * i / rate)));
    std::string out = "RIFF";
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { out.push_back(static_cast<char>(v)); out.push_back(static_cast<char>(v >> 8)); };
    // The RIFF size leaves out its own eight bytes: 36 header bytes follow, then the samples. Four
    // seconds of 44100 Hz stereo give 705600 data bytes, so 705636 here.
    u32(36 + static_cast<std::uint32_t>(s.size() * 2));
    out += "WAVEfmt ";
    u32(16); u16(1); u16(static_cast<std::uint16_t>(channels)); u32(rate); u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2)); u16(16);
    out += "data";
    u32(static_cast<std::uint32_t>(s.size() * 2));
    for (auto v : s) u16(static_cast<std::uint16_t>(v));
    return out;
}

void BM_MixEightPitchedStreams(benchmark::State& state) {
    Context ctx;
    Context::Scope scope(ctx);
    audio::queue::Mixer mixer(true);
    auto sink = std::make_shared<NullSink>();
    mixer.set_encoder(sink);
    const double pitches[8] = {0.8, 0.9, 1.0, 1.05, 1.1, 1.2, 1.3, 1.5};
    const int rates[2] = {44100, 48000};
    std::vector<audio::AudioObjectPtr> streams;
    for (int i = 0; i < 8; ++i) {
        // Even streams are 44100 Hz stereo, odd ones 48000 Hz mono. The stream at pitch 1.0 is an
        // even one, so it still needs a rate conversion.
        auto dec = std::make_unique<platform::sound::Decoder>(wav(4, rates[i % 2], 2 - i % 2, 220 + 40 * i), "bench.wav");
        auto o = mixer.new_stream(std::move(dec));
        // A clip lasts four seconds, or under three at pitch 1.5, while each pass advances one
        // second; without looping the streams would run out.
        o->set_looping(true);
        o->set_pitch(pitches[i]);
        o->set_volume(0.2);
        o->play();
        streams.push_back(o);
    }
    const double seconds_per_iteration = 1.0;
    for (auto _ : state) {
        // Sixty steps of 1/60 s make up the one second that the counter below credits to each
        // pass.
        for (int v = 0; v < 60; ++v) mixer.update(1.0 / 60);
        benchmark::DoNotOptimize(sink->sum);
    }
    state.counters["audio_seconds_per_cpu_second"] = benchmark::Counter(
        seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixEightPitchedStreams)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qv::platform::fs::init(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qv::platform::fs::deinit();
    return 0;
}
