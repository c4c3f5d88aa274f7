// A recorded 2.1 replay rendered to video end to end (ticks, drawing on the GL at hand, read-back,
// mixing, encoding, to the finished file): frames per second and the ratio to real time at 60
// frames a second; then where the time goes (ticks, drawing, read-back, the library's encoding)
// (ms_draw: the draw calls; ms_gl_finish: the GL drawing the pixels; ms_readback: resolving the
// samples and the copy into memory) and, side by side, the ffmpeg command-line encoder alone on frames of the
// same video with the same codec, preset and quality. LP_NUM_THREADS sets llvmpipe's threads. Targets: at least 2x real time, at most 2.5x the command-line
// encoder's time.
//
// QVANE_SOURCE_DIR names the source tree (default: two folders above the program);
// QVANE_RENDER_BENCH_REPLAY another replay of the example 2.1 packs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "args.hpp"
#include "async.hpp"
#include "audio/audio.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/render.hpp"
#include "game_handler/video.hpp"
#include "games.hpp"
#include "platform/canvas.hpp"
#include "platform/canvas_reader.hpp"
#include "platform/filesystem.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"

namespace {

using namespace qv;
namespace gh = game_handler;
namespace gfx = platform::graphics;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string source_dir() {
    if (const char* env = std::getenv("QVANE_SOURCE_DIR")) return env;
    return platform::fs::base_directory() + "../../";
}

std::string library() {
    if (const char* env = std::getenv("QVANE_ENCODE_LIB")) return env;
    std::string beside = gh::video::library_path();
    if (std::filesystem::exists(beside)) return beside;
    return platform::fs::base_directory() + "../lib/libencode.so";
}

std::string replay_file() {
    if (const char* env = std::getenv("QVANE_RENDER_BENCH_REPLAY")) return env;
    return source_dir() + "tests/fixtures/replays21/orbit.qvr";
}

bool set_up(std::string& error) {
    args::Args a;
    args::set_main(a);
    platform::window::use_offscreen_driver();
    platform::window::Config c;
    c.width = c.height = 64;
    c.min_width = c.min_height = 0;
    c.visible = false;
    c.msaa = 0;
    try {
        platform::window::open(c);
    } catch (const std::exception& e) {
        error = std::string("no GL window: ") + e.what();
        return false;
    }
    audio::load(audio::Mode::queue, true);
    games::define_builtin();
    gh::video::load_from(library());
    if (!gh::video::available()) {
        error = "libencode not found";
        return false;
    }
    platform::fs::mount(std::filesystem::weakly_canonical(source_dir() + "examples/packs21").string(), "packs21");
    gh::load();
    gh::profile::open_or_new("bench");
    async::busy_await(gh::init());
    return true;
}

void BM_RenderReplay(benchmark::State& state) {
    Context ctx;
    Context::Scope scope(ctx);
    std::string error;
    if (!set_up(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto tmp = std::filesystem::temp_directory_path();
    const std::string out = (tmp / "qvane_render_bench.mp4").string();
    int frames = 0;
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto renderer = gh::render::await_render_replay(replay_file(), out, std::nullopt, nullptr);
        frames = 0;
        while (!renderer->frame()) ++frames;
        ++frames;
        total = seconds_since(start);
    }

    // Where the time goes: the same replay again, each step timed alone; every 8th frame is kept
    // for the command-line encoder.
    const std::string raw = (tmp / "qvane_render_bench.rgba").string();
    std::ofstream kept(raw, std::ios::binary);
    int kept_frames = 0;
    double ticks = 0, drawing = 0, finishing = 0, reading = 0;
    gh::set_game_dimensions(gh::render::width, gh::render::height);
    async::busy_await(gh::replay_start(replay_file()));
    auto canvas = std::make_shared<platform::Canvas>(gh::render::width, gh::render::height, gh::render::multisamples);
    platform::CanvasReader reader(1);
    double balance = 0;
    for (int f = 0; f < frames; ++f) {
        auto t = Clock::now();
        balance += gh::get_tickrate() / gh::render::frame_rate;
        for (; balance >= 1; balance -= 1) gh::update(false);
        ticks += seconds_since(t);
        t = Clock::now();
        gfx::set_canvas(canvas);
        gfx::origin();
        gfx::clear_later(0, 0, 0, 1);
        gh::draw(1.0 / gh::render::frame_rate);
        gfx::set_canvas(nullptr);
        drawing += seconds_since(t);
        // The GL's own share: every pixel drawn (where the driver draws at a flush, as llvmpipe
        // does, all of it is here), then the read-back alone: the samples resolved and the
        // pixels handed over (the kept frames' writes left out).
        t = Clock::now();
        gfx::finish();
        finishing += seconds_since(t);
        t = Clock::now();
        double keeping = 0;
        reader.start(*canvas, [](const std::uint8_t*) {});
        reader.take([&](const std::uint8_t* rgba) {
            if (f % 8 != 0) return;
            const auto k = Clock::now();
            kept.write(reinterpret_cast<const char*>(rgba), static_cast<std::streamsize>(canvas->width()) * canvas->height() * 4);
            ++kept_frames;
            keeping = seconds_since(k);
        });
        reading += seconds_since(t) - keeping;
    }
    reader.release();
    gh::stop();
    kept.close();

    // The library's encoding of the kept frames, and the command-line encoder's.
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(gh::render::width) * gh::render::height * 4);
    auto t = Clock::now();
    gh::video::start(out, gh::render::width, gh::render::height, gh::render::frame_rate, audio::sample_rate);
    while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size())))
        gh::video::supply_video_data(frame.data());
    gh::video::stop();
    const double library_encoding = seconds_since(t) / kept_frames;
    const std::string preset = std::getenv("QVANE_ENCODE_PRESET") ? std::getenv("QVANE_ENCODE_PRESET") : "ultrafast";
    const std::string cli = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 60 -i '" + raw +
                            "' -c:v libx264 -preset " + preset + " -crf 23 -pix_fmt yuv420p -g 120 '" +
                            (tmp / "qvane_render_bench_cli.mp4").string() + "'";
    t = Clock::now();
    int rc = std::system(cli.c_str());
    const double cli_encoding = seconds_since(t) / kept_frames;
    std::filesystem::remove(raw);
    std::filesystem::remove(out);
    std::filesystem::remove(tmp / "qvane_render_bench_cli.mp4");
    if (rc != 0) state.SkipWithError("the ffmpeg command line failed");

    state.counters["frames"] = frames;
    state.counters["fps"] = frames / total;
    state.counters["x_realtime"] = frames / total / gh::render::frame_rate;
    state.counters["x_ffmpeg_cli"] = total / (cli_encoding * frames);
    state.counters["ms_ticks"] = 1000 * ticks / frames;
    state.counters["ms_draw"] = 1000 * drawing / frames;
    state.counters["ms_gl_finish"] = 1000 * finishing / frames;
    state.counters["ms_readback"] = 1000 * reading / frames;
    state.counters["ms_encode_lib"] = 1000 * library_encoding;
    state.counters["ms_encode_cli"] = 1000 * cli_encoding;
    state.counters["ms_total"] = 1000 * total / frames;
}

BENCHMARK(BM_RenderReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const auto home = std::filesystem::temp_directory_path() / "qvane_render_bench_home";
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    platform::fs::init(argc > 0 ? argv[0] : nullptr);
    platform::fs::set_identity("qvtest");  // its own save directory, no log lines
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::window::close();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
