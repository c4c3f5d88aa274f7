/*
 * Exercises the audio functions that sit in front of the two backends. A load call picks the
 * backend by mode and the headless flag, and the sound, stream, play and update calls that follow
 * work on it. Playback in immediate mode is checked against the running source, while queue mode
 * is also checked through a sink that copies mixed frames, so that exact samples can be compared.
 */
#include "audio/audio.hpp"

#include <gtest/gtest.h>

#include "audio/immediate.hpp"
#include "audio/queue.hpp"
#include "context.hpp"
#include "platform/audio.hpp"
#include "platform/filesystem.hpp"
#include "support/sound_fixtures.hpp"
#include "support/test_support.hpp"
#include "support/wait.hpp"

namespace qv::audio {
namespace {

namespace fs = platform::fs;

// Asks for 800-sample frames, which is 1/60 s at 48000 Hz, so one update of that length gives one
// frame. The samples are copied because the frame is only lent by reference; the factor 2 is for
// interleaved left and right.
struct CaptureSink : AudioSink {
    std::vector<std::vector<std::int16_t>> frames;
    std::optional<int> audio_frame_size() const override { return 800; }
    void supply_audio_data(const SoundData& frame) override {
        frames.emplace_back(frame.data(), frame.data() + frame.sample_count() * 2);
    }
};

class AudioFacadeTest : public ::testing::Test {
protected:
    // Runs once, before any test's ctx exists, so the file set-up here cannot depend on the
    // fixture's members.
    static void SetUpTestSuite() {
        fs::mount(test::fixture("audio"), "fixture_audio");
        fs::create_directory("facade");
        std::vector<std::int16_t> s;
        // 400 samples at 8000 Hz last 50 ms. At pitch 1.25 that is 40 ms, so the looping test sees
        // ten loops in about 0.4 s.
        for (int i = 0; i < 400; ++i) s.push_back(static_cast<std::int16_t>(i % 16 < 8 ? 2000 : -2000));
        fs::write("facade/short.wav", test::wav_bytes(s, 8000, 1));
    }
    Context ctx;
    Context::Scope scope{ctx};
};
TEST_F(AudioFacadeTest, HeadlessRunOpensNoAudioDevice) {
    for (Mode m : {Mode::immediate, Mode::queue}) {
        load(m, true);
        auto data = platform::sound::decode_file("facade/short.wav");
        auto st = new_static("fixture_audio/tone_mono.ogg");
        auto stream = new_stream("fixture_audio/tone_stereo.ogg");
        stream->set_looping(true);
        stream->play();
        // Without a device, play has no lasting effect, but arguments are still checked: the zero
        // pitch below throws as usual.
        EXPECT_FALSE(stream->playing());
        play_sound(data);
        play_sound(st);
        EXPECT_THROW(stream->set_pitch(0), Error);
        update(1.0 / 60);
        EXPECT_FALSE(platform::audio::device_open());
    }
}

TEST_F(AudioFacadeTest, ImmediateStreamPlaysAndLoopsOnTheNullOutput) {
    load(Mode::immediate, false);
    auto stream = new_stream("facade/short.wav");
    EXPECT_TRUE(platform::audio::device_open());
    stream->set_volume(0.3);
    stream->set_looping(true);
    stream->set_pitch(1.25);
    stream->play();
    auto* source = std::dynamic_pointer_cast<immediate::Object>(stream)->source();
    // The source advances on its own while the test waits; update has not been called yet at this
    // point.
    EXPECT_TRUE(test::wait_for_condition([&] { return source->loop_count() >= 10; }));
    EXPECT_TRUE(stream->playing());
    stream->seek(0.01);
    stream->stop();
    EXPECT_FALSE(stream->playing());
    stream->release();
    stream->play();  // nothing after release
    EXPECT_TRUE(stream->released());
    update();
}

TEST_F(AudioFacadeTest, UndecodableSoundIsAClearError) {
    load(Mode::immediate, false);
    // The failure has to appear when the object is created, not later when it is played.
    EXPECT_THROW(new_static("fixture_audio/not_a_sound.ogg"), platform::sound::Error);
    EXPECT_THROW(new_stream("fixture_audio/not_a_sound.ogg"), platform::sound::Error);
    load(Mode::queue, false);
    EXPECT_THROW(new_stream("fixture_audio/not_a_sound.ogg"), platform::sound::Error);
}

TEST_F(AudioFacadeTest, PlaySoundRestartsItsOneObjectAtTheCurrentVolume) {
    load(Mode::queue, false);
    auto sink = std::make_shared<CaptureSink>();
    set_encoder(sink);
    auto& mixer = dynamic_cast<queue::Mixer&>(backend());
    auto data = std::make_shared<SoundData>(test::ramp(2000, 1, 1), 48000, 1);

    // The ramp starts at 1, so the first frame holds samples 1 to 800. Had the second play_sound
    // gone on instead of restarting, the next frame would begin from sample 801.
    play_sound(data);
    update(1.0 / 60);
    EXPECT_EQ(sink->frames[0][0], 1);
    EXPECT_EQ(sink->frames[0][2 * 799], 800);

    set_sound_volume(0.5);
    play_sound(data);  // still playing: starts over
    update(1.0 / 60);
    EXPECT_EQ(mixer.objects().size(), 1u);
    EXPECT_EQ(sink->frames[1][0], 0);  // 1 * 0.5, rounded to even
    EXPECT_EQ(sink->frames[1][2 * 9], 5);
    EXPECT_EQ(sink->frames[1][2 * 799], 400);

    // The typed null pointers choose between the overloads; neither may add an object to the
    // mixer.
    play_sound(SoundDataPtr());  // nothing
    play_sound(AudioObjectPtr());
    EXPECT_EQ(mixer.objects().size(), 1u);
}

TEST_F(AudioFacadeTest, QueueMixerWithoutEncoderFeedsItsOutputSource) {
    load(Mode::queue, false);
    auto& mixer = dynamic_cast<queue::Mixer&>(backend());
    EXPECT_TRUE(mixer.has_output_source());
    // With no encoder to ask for a size, the mixer uses 800 samples.
    EXPECT_EQ(mixer.frame_size(), 800);
    auto st = new_static("fixture_audio/tone_mono.ogg");
    st->play();
    for (int i = 0; i < 20; ++i) update(1.0 / 60);  // more frames than buffers: the rest are dropped
    EXPECT_EQ(sample_rate, 48000);
}

}  // namespace
}  // namespace qv::audio
