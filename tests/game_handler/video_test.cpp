/*
 * Runs the video encoder wrapper through real encodes and judges the files with outside tools: a
 * probe for the stream facts, ffmpeg for the decoded pixels. A test picks a library with
 * load_from, then calls start, supplies pictures and sound, and calls stop before it reads the
 * file. The encode in progress sits behind free functions and not in the fixture, so the fixture
 * stops it after each test. Refused calls are told apart by the exact text of their exception.
 */
#include "game_handler/video.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio/audio.hpp"
#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/filesystem.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "support/test_support.hpp"
#include "support/video_probe.hpp"

namespace video = qv::game_handler::video;
using qv::audio::SoundData;

namespace {

// The build folder is compiled in, so the encode tests name their library outright and do not
// depend on library_path().
std::string built_library() { return std::string(QVANE_TEST_BINARY_DIR) + "/lib/libencode.so"; }

// A call that throws nothing gives "(no error)", which matches none of the expected messages, so a
// missing exception fails the comparison too.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// A check on a new field needs its name in this list, or value() hands back its default. Width,
// height and channels are read as numbers; nb_frames, duration and sample_rate as strings, so the
// defaults must have those types.
nlohmann::json probe(const std::string& path) {
    return qv::test::probe_video(path, "codec_type,codec_name,width,height,r_frame_rate,nb_frames,duration,sample_rate,channels");
}

using qv::test::stream_of;

// A 440 Hz tone in blocks of the encoder's size.
std::shared_ptr<SoundData> tone_block(int frames, std::int64_t first_frame) {
    // The phase follows from first_frame, so blocks made for 0, n, 2n and so on join into one
    // unbroken tone. The second channel is the first one negated.
    auto block = std::make_shared<SoundData>(frames, qv::audio::sample_rate, 2);
    for (int i = 0; i < frames; ++i) {
        double v = 0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(first_frame + i) / qv::audio::sample_rate);
        block->set_sample(i, 0, v);
        block->set_sample(i, 1, -v);
    }
    return block;
}

// The scope refers to ctx and must be declared after it. TearDown runs before the members are
// destroyed, so stop still has its context, also when an ASSERT left a test halfway; it must
// accept that nothing is running.
class Video : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::string dir = qv::test::make_temp_dir();
    void TearDown() override { video::stop(); }
};

TEST_F(Video, LibraryIsLookedUpBesideTheProgram) {
    std::string path = video::library_path();
    EXPECT_EQ(path, qv::platform::fs::base_directory() + "lib/libencode.so");
    EXPECT_EQ(path.front(), '/') << "never relative to the working directory";
}

TEST_F(Video, ChecksComeBeforeTheLibrary) {
    // Loading a missing library does not throw; it shows in available() and in the second start.
    // The odd width 1921 is reported first, although there is no encoder either.
    video::load_from(dir + "/missing/libencode.so");
    EXPECT_FALSE(video::available());
    EXPECT_EQ(error_of([&] { video::start(dir + "/a.mp4", 1921, 1080, 60, 48000); }),
              "width and height must be a multiple of 2.");
    EXPECT_EQ(error_of([&] { video::start(dir + "/a.mp4", 1920, 1080, 60, 48000); }),
              "Tried to encode video without encoder.");
    EXPECT_FALSE(video::running());

    // A library without the encoder's functions is no encoder either.
    video::load_from("/lib/x86_64-linux-gnu/libz.so.1");
    EXPECT_FALSE(video::available());
}

TEST_F(Video, FramesAndTonesBecomeAVideo) {
    video::load_from(built_library());
    ASSERT_TRUE(video::available());
    // Here the height is odd and the width even: each is checked by itself. The refused start must
    // not hinder the real one below.
    EXPECT_EQ(error_of([&] { video::start(dir + "/a.mp4", 1920, 1081, 60, 48000); }),
              "width and height must be a multiple of 2.");

    std::string out = dir + "/render.mp4";
    video::start(out, 1920, 1080, 60, qv::audio::sample_rate);
    ASSERT_TRUE(video::running());
    ASSERT_TRUE(video::audio_frame_size());
    // The encoder decides how many frames an audio block has, so the size is asked for after the
    // start and not assumed.
    int block = *video::audio_frame_size();
    ASSERT_GT(block, 0);

    const int frames = 90;  // 1.5 seconds
    std::vector<std::uint8_t> pixels(1920 * 1080 * 4);
    std::int64_t samples = 0;
    int blocks = 0;
    for (int f = 0; f < frames; ++f) {
        // Red grows with the frame number and green with the column. Both fit a byte: at most 89 *
        // 2 = 178 and 1919 / 8 = 239.
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<std::uint8_t>(f * 2);
            pixels[i + 1] = static_cast<std::uint8_t>((i / 4) % 1920 / 8);
            pixels[i + 2] = 128;
            pixels[i + 3] = 255;
        }
        video::supply_video_data(pixels.data());
        // Audio keeps pace with the video, as the mixer's blocks do.
        while (samples < static_cast<std::int64_t>(f + 1) * qv::audio::sample_rate / 60) {
            // Each picture needs 48000 / 60 = 800 more audio frames. With blocks of 1024, the
            // first four pictures each bring one block; by the fifth, 4096 frames already cover
            // the 4000 needed, so none is added.
            video::supply_audio_data(*tone_block(block, samples));
            samples += block;
            ++blocks;
        }
    }
    // A block of the wrong size is refused before it reaches the library.
    EXPECT_EQ(error_of([&] { video::supply_audio_data(*tone_block(block - 1, 0)); }), "Failed sending audio frame.");
    video::stop();
    EXPECT_FALSE(video::running());

    auto info = probe(out);
    const auto* v = stream_of(info, "video");
    const auto* a = stream_of(info, "audio");
    ASSERT_TRUE(v) << info.dump();
    ASSERT_TRUE(a) << info.dump();
    EXPECT_EQ(v->value("width", 0), 1920);
    EXPECT_EQ(v->value("height", 0), 1080);
    EXPECT_EQ(v->value("r_frame_rate", ""), "60/1");
    EXPECT_EQ(v->value("nb_frames", ""), std::to_string(frames));
    EXPECT_EQ(v->value("codec_name", ""), "h264");
    EXPECT_EQ(a->value("codec_name", ""), "aac");
    EXPECT_EQ(a->value("sample_rate", ""), "48000");
    EXPECT_EQ(a->value("channels", 0), 2);
    // Sound is supplied in whole blocks and may run past the picture: 71 blocks of 1024 last 1.515
    // seconds against 1.5. One block of difference is allowed.
    double expected = static_cast<double>(blocks) * block / qv::audio::sample_rate;
    double duration = std::stod(a->value("duration", "0"));
    EXPECT_NEAR(duration, expected, static_cast<double>(block) / qv::audio::sample_rate);

    // The next video starts afresh.
    video::start(dir + "/second.mp4", 64, 32, 60, qv::audio::sample_rate);
    std::vector<std::uint8_t> small(64 * 32 * 4, 200);
    video::supply_video_data(small.data());
    video::stop();
    // Only the new size may show up here; this encode also has to finish without having been given
    // sound.
    EXPECT_EQ(stream_of(probe(dir + "/second.mp4"), "video")->value("width", 0), 64);
}

TEST_F(Video, UnwritableFileFailsToStart) {
    video::load_from(built_library());
    EXPECT_EQ(error_of([&] { video::start(dir + "/no/such/folder/a.mp4", 64, 32, 60, 48000); }),
              "Failed to initialize ffmpeg.");
    EXPECT_FALSE(video::running());
    EXPECT_EQ(error_of([] {
                  std::vector<std::uint8_t> p(64 * 32 * 4);
                  video::supply_video_data(p.data());
              }),
              "Failed sending video frame.");
}

// The decoded frames of a small video as RGB, one string of bytes a frame.
std::vector<std::string> decoded_frames(const std::string& path, int width, int height) {
    const std::string out = qv::test::run_command("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -").second;
    std::vector<std::string> frames;
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    // A 64 by 32 frame takes 6144 bytes. An incomplete frame at the end is dropped, so cut output
    // shows as a wrong frame count.
    for (std::size_t at = 0; at + size <= out.size(); at += size) frames.push_back(out.substr(at, size));
    return frames;
}

TEST_F(Video, CanvasFramesReachTheVideoInOrderNoneLeftBehind) {
    if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL";
    namespace gfx = qv::platform::graphics;
    video::load_from(built_library());
    const std::string out = dir + "/canvas.mp4";
    video::start(out, 64, 32, 60, qv::audio::sample_rate);
    auto canvas = std::make_shared<qv::platform::Canvas>(64, 32, 4);
    // More frames than are read back at once, each a colour of its own.
    const std::vector<std::array<int, 3>> colors = {
        {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 0}, {0, 255, 255},
    };
    for (const auto& c : colors) {
        // One canvas serves all the colours, so each picture must be taken before the next clear
        // overwrites it. Drawing is turned away from the canvas before it is handed over.
        gfx::set_canvas(canvas);
        gfx::clear(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1);
        gfx::set_canvas(nullptr);
        video::supply_video_data(*canvas);
    }
    qv::platform::Canvas wrong(32, 32);
    // The refused canvas must not add a frame; the count after the stop would show it.
    EXPECT_EQ(error_of([&] { video::supply_video_data(wrong); }), "Failed sending video frame.");
    video::stop();

    const auto frames = decoded_frames(out, 64, 32);
    ASSERT_EQ(frames.size(), colors.size()) << "the frames still being read back go in at the stop";
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Row 16, column 32, three bytes a pixel: byte 3168.
        const std::size_t middle = (16 * 64 + 32) * 3;
        for (int k = 0; k < 3; ++k) {
            // Encoding is lossy, hence the tolerance of 8. Without the cast, a signed char would
            // turn 255 into -1.
            EXPECT_NEAR(static_cast<unsigned char>(frames[f][middle + k]), colors[f][k], 8) << "frame " << f << " component " << k;
        }
    }
}

}  // namespace
