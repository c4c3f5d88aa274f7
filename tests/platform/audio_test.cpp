/*
 * Plays short sounds through the three kinds of audio source and checks opening and closing of the
 * device, looping, seeking, stopping, pitch limits and queueing. A static source is made from a
 * fully decoded file, a stream from an open decoder, and a queueable source takes blocks of
 * samples from the caller. Playback advances on its own, so the tests wait for a condition instead
 * of counting on an exact moment.
 */
#include "platform/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "context.hpp"
#include "platform/filesystem.hpp"
#include "support/sound_fixtures.hpp"
#include "support/test_support.hpp"
#include "support/wait.hpp"

namespace qv::platform::audio {
namespace {

class AudioSourceTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object and its Context exist; the tests share the
    // mounted folder and the written file.
    static void SetUpTestSuite() {
        fs::mount(test::fixture("audio"), "fixture_audio");
        fs::create_directory("al");
        // 50 ms of a quiet square wave: short enough to loop many times quickly.
        std::vector<std::int16_t> s;
        // 400 samples at 8000 per second last 50 ms. The sign changes every 10 samples, so one
        // period is 20 samples, or 400 Hz.
        for (int i = 0; i < 400; ++i) s.push_back(static_cast<std::int16_t>(i % 20 < 10 ? 3000 : -3000));
        fs::write("al/short.wav", test::wav_bytes(s, 8000, 1));
    }
    Context ctx;
    Context::Scope scope{ctx};
};

TEST_F(AudioSourceTest, DeviceOpensWithTheFirstSourceAndClosesWithTheLast) {
    EXPECT_FALSE(device_open());
    {
        // The inner block ends the life of the only source, and the device has to close with it.
        auto src = Source::make_static(sound::decode_file("al/short.wav"));
        EXPECT_TRUE(device_open());
    }
    EXPECT_FALSE(device_open());
}

TEST_F(AudioSourceTest, LoopingStreamGoesOnFromTheStart) {
    auto src = Source::make_stream(sound::open_decoder("al/short.wav"));
    src->set_looping(true);
    src->set_volume(0.5);
    src->play();
    // Ten passes through 50 ms take about half a second.
    EXPECT_TRUE(test::wait_for_condition([&] { return src->loop_count() >= 10; }));
    EXPECT_TRUE(src->is_playing());
    src->stop();
    EXPECT_FALSE(src->is_playing());
}

TEST_F(AudioSourceTest, StreamWithoutLoopEndsAndCanSeekAndReplay) {
    auto src = Source::make_stream(sound::open_decoder("fixture_audio/tone_mono.ogg"));
    src->seek(0.2);
    src->play();
    EXPECT_TRUE(test::wait_for_condition([&] { return !src->is_playing(); }));
    // The count covers restarts of a looping source, so playing to the end once leaves it at 0.
    EXPECT_EQ(src->loop_count(), 0);
    src->play();  // starts again from the beginning
    EXPECT_TRUE(src->is_playing());
    // A position below the earlier seek target shows that the second play did not resume from
    // there.
    EXPECT_LT(src->tell(), 0.2);
}

TEST_F(AudioSourceTest, StaticSourcePlaysSeeksAndLoops) {
    auto src = Source::make_static(sound::decode_file("fixture_audio/tone_stereo.ogg"));
    src->set_looping(true);
    src->play();
    src->seek(0.3);
    EXPECT_TRUE(src->is_playing());
    // Leaves a millisecond for rounding the position; playback may already have moved on, so there
    // is no upper bound.
    EXPECT_GE(src->tell(), 0.3 - 1e-3);
    src->stop();
    EXPECT_FALSE(src->is_playing());
}

TEST_F(AudioSourceTest, InvalidPitchNeverReachesTheDevice) {
    auto src = Source::make_static(sound::decode_file("al/short.wav"));
    for (double p : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        EXPECT_THROW(src->set_pitch(p), Error) << p;
    }
    // The refused values must leave the previous pitch in place.
    EXPECT_EQ(src->pitch(), 1.0);
    src->set_pitch(1.5);
    EXPECT_EQ(src->pitch(), 1.5);
}

TEST_F(AudioSourceTest, QueueableSourceTakesBuffersUntilFull) {
    // Room for two buffers at 48000 Hz in stereo. Each frame below has 800 samples per channel, a
    // sixtieth of a second.
    auto src = Source::make_queue(48000, 2, 2);
    sound::SoundData frame(800, 48000, 2);
    EXPECT_TRUE(src->queue(frame));
    EXPECT_TRUE(src->queue(frame));
    EXPECT_FALSE(src->queue(frame));  // not playing: nothing was processed yet
    src->play();
    EXPECT_TRUE(test::wait_for_condition([&] { return src->free_buffer_count() > 0; }));
    EXPECT_TRUE(src->queue(frame));
    // A different sample rate is an error and throws, whereas a full queue merely returns false.
    EXPECT_THROW(src->queue(sound::SoundData(800, 44100, 2)), Error);
}

}  // namespace
}  // namespace qv::platform::audio
