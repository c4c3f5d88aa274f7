/*
 * Checks the queue mixer down to single 16-bit samples: how elapsed time becomes whole audio
 * frames, how playing objects are summed, and how sounds are resampled, looped and sought. Many
 * sources are ramps, where a sample's value gives its position, so an expected number tells which
 * source sample was mixed. In the fixture, use_sink attaches a sink, mix_frames passes the
 * matching amount of time, and left and right read what the sink copied. A test must call use_sink
 * before it reads samples, because the sink pointer starts out null.
 */
#include "audio/queue.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "context.hpp"
#include "platform/filesystem.hpp"
#include "support/sound_fixtures.hpp"

namespace qv::audio::queue {
namespace {

using platform::sound::Decoder;

// The frame size is optional so that a test can also leave the choice to the mixer. Setting refuse
// makes delivery throw before anything is stored.
struct CaptureSink : AudioSink {
    std::optional<int> size;
    std::vector<std::vector<std::int16_t>> frames;
    bool refuse = false;
    explicit CaptureSink(std::optional<int> s) : size(s) {}
    std::optional<int> audio_frame_size() const override { return size; }
    void supply_audio_data(const SoundData& frame) override {
        if (refuse) throw Error("Failed sending audio frame.");
        frames.emplace_back(frame.data(), frame.data() + frame.sample_count() * 2);
    }
};

// Builds a mono sound from a level where 1 is full scale. Each sample is rounded to 16 bits when
// stored: 0.5 * 32767 = 16383.5 becomes 16384.
SoundDataPtr constant(double value, std::int64_t frames, int rate = 48000) {
    auto d = std::make_shared<SoundData>(frames, rate, 1);
    for (std::int64_t i = 0; i < frames; ++i) d->set_sample(i, 0, value);
    return d;
}

// The decoder's chunk size is in bytes, and a 16-bit mono sample takes two, hence chunk_frames *
// 2.
std::unique_ptr<Decoder> ramp_decoder(std::int64_t frames, int rate, std::size_t chunk_frames) {
    return std::make_unique<Decoder>(test::wav_bytes(test::ramp(frames, 1), rate, 1), "ramp.wav", chunk_frames * 2);
}

class MixerTest : public ::testing::Test {
protected:
    // Mixes `count` frames into a capture sink of `frame_size`.
    void use_sink(int frame_size) {
        sink = std::make_shared<CaptureSink>(frame_size);
        mixer.set_encoder(sink);
    }
    // Turns a number of audio frames into seconds: one frame of 800 samples is 800 / 48000 = 1/60
    // s.
    void mix_frames(int count) { mixer.update(static_cast<double>(count) * mixer.frame_size() / sample_rate); }
    // Frames are numbered from the first one the sink received, not from the latest mix_frames
    // call. A frame that was never delivered makes at() throw.
    std::int16_t left(std::size_t frame, std::size_t j) const { return sink->frames.at(frame).at(2 * j); }
    std::int16_t right(std::size_t frame, std::size_t j) const { return sink->frames.at(frame).at(2 * j + 1); }

    Context ctx;
    Context::Scope scope{ctx};
    Mixer mixer{true};
    std::shared_ptr<CaptureSink> sink;
};

TEST_F(MixerTest, VideoFramesGiveWholeAudioFrames) {
    struct Case {
        std::optional<int> encoder_size;
        int frame_size;
        int audio_frames_per_32;
    };
    // 32 video frames at 60 per second carry 32 * 800 = 25600 samples, which is exactly 25 frames
    // of 1024. The remainder is therefore zero after each round. A missing or zero encoder size
    // falls back to 800.
    for (const Case& c : {Case{1024, 1024, 25}, Case{800, 800, 32}, Case{std::nullopt, 800, 32}, Case{0, 800, 32}}) {
        SCOPED_TRACE(c.frame_size);
        Mixer m(true);
        auto s = std::make_shared<CaptureSink>(c.encoder_size);
        m.set_encoder(s);
        EXPECT_EQ(m.frame_size(), c.frame_size);
        for (int round = 0; round < 3; ++round) {
            std::size_t before = s->frames.size();
            for (int v = 0; v < 32; ++v) {
                std::size_t n = s->frames.size();
                m.update(1.0 / 60);
                std::size_t made = s->frames.size() - n;
                if (c.frame_size == 800) EXPECT_EQ(made, 1u);
                else EXPECT_LE(made, 1u);
            }
            EXPECT_EQ(s->frames.size() - before, static_cast<std::size_t>(c.audio_frames_per_32));
            EXPECT_EQ(s->frames.back().size(), static_cast<std::size_t>(2 * c.frame_size));
        }
        EXPECT_EQ(m.samples_to_mix(), 0);
    }
}

TEST_F(MixerTest, BadTimesNeitherMixNorStall) {
    use_sink(800);
    mixer.update(-1);
    mixer.update(std::nan(""));
    mixer.update(INFINITY);
    EXPECT_TRUE(sink->frames.empty());
    // One normal update gives exactly one frame, which shows that the bad times left nothing
    // behind in the accumulated time.
    mixer.update(1.0 / 60);
    EXPECT_EQ(sink->frames.size(), 1u);
}

TEST(Resample, CubicBlendGoldenSamples) {
    struct Case {
        std::vector<std::int16_t> in;
        int rate;
        int channels;
        double pitch;
        std::vector<std::int16_t> out;
    };
    // Neighbours are blended with the weight 3t² - 2t³. At pitch 0.75 the second output lies at
    // position 0.75, between 0 and 8000: the weight is 0.84375, giving 6750. The output length is
    // rounded down: 7 / 0.75 = 9.33 gives 9 samples.
    const std::vector<std::int16_t> mono = {0, 8000, 16000, -12000, 32767, -32768, 1000};
    const std::vector<Case> cases = {
        {mono, 48000, 1, 0.75, {0, 6750, 12000, 11625, -12000, 25772, 0, -27491, 1000}},
        {mono, 48000, 1, 1.5, {0, 12000, -12000, 0}},
        // The last position needs a sample past the end: it stays silent.
        {{1000, -1000, 20000, -20000, 3000, -3000}, 24000, 2, 1, {1000, -1000, 10500, -10500, 20000, -20000, 11500, -11500, 3000, -3000, 0, 0}},
        {{1000, -1000, 20000, -20000, 3000, -3000, 500, 500, 0, 0}, 44100, 2, 1.25, {1000, -1000, 18987, -18987, 2470, -2258, 291, 291}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        SoundData src(c.in, c.rate, c.channels);
        auto out = resample(src, c.pitch);
        EXPECT_EQ(out->sample_rate(), 48000);
        EXPECT_EQ(out->channel_count(), c.channels);
        EXPECT_EQ(std::vector<std::int16_t>(out->data(), out->data() + out->sample_count() * c.channels), c.out);
    }
}

TEST(Resample, NothingToProduceGivesOneSilentSample) {
    SoundData src(std::vector<std::int16_t>{5000, 5000}, 48000, 2);
    // The third argument limits the duration. Even when it is too short for a single sample, the
    // result holds one, so callers never get an empty sound.
    for (double d : {0.0, 1e-9}) {
        auto out = resample(src, 1, d);
        EXPECT_EQ(out->sample_count(), 1);
        EXPECT_EQ(out->channel_count(), 2);
        EXPECT_EQ(out->data()[0], 0);
    }
}

TEST_F(MixerTest, StaticSoundOfAnotherRateIsResampledOnceAtCreation) {
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_static(constant(0.5, 2205, 22050)));  // 0.1 s
    // 2205 samples at 22050 Hz last 0.1 s, which is 4800 samples at 48000 Hz. The object still
    // reports the source's own rate.
    EXPECT_EQ(obj->data()->sample_count(), 4800);
    EXPECT_EQ(obj->data()->sample_rate(), 48000);
    EXPECT_EQ(obj->object_sample_rate(), 22050);
    auto native = constant(0.5, 100);
    auto same = std::dynamic_pointer_cast<Object>(mixer.new_static(native));
    // A sound already at the mixer's rate is used in place: the object points at the same data,
    // not at a copy.
    EXPECT_EQ(same->data(), native.get());
}

TEST_F(MixerTest, ClampingAfterEachObjectMakesTheOrderMatter) {
    use_sink(800);
    // The returned handles are dropped at once, so the sounds are heard only because the mixer's
    // own list holds the objects. They are mixed in creation order, and the sum is clamped after
    // each one.
    for (double v : {0.8, 0.5, -0.6}) mixer.new_static(constant(v, 800))->play();
    mix_frames(1);
    EXPECT_EQ(left(0, 0), 13107);  // 0.8 + 0.5 clips at 1, then -0.6
    EXPECT_EQ(right(0, 799), 13107);

    Mixer reversed(true);
    auto s = std::make_shared<CaptureSink>(800);
    reversed.set_encoder(s);
    for (double v : {-0.6, 0.8, 0.5}) reversed.new_static(constant(v, 800))->play();
    // The stored samples are -19660, 26214 and 16384, which add up to 22938. Rounding 0.7 of full
    // scale directly would give 22937.
    reversed.update(1.0 / 60);
    EXPECT_EQ(s->frames.at(0).at(0), 22938);  // -0.6 + 0.8 + 0.5 = 0.7, no clipping on the way
}

TEST_F(MixerTest, MonoAddsToBothChannelsBesideStereo) {
    use_sink(800);
    mixer.new_static(constant(0.25, 800))->play();
    auto stereo = std::make_shared<SoundData>(800, 48000, 2);
    for (int i = 0; i < 800; ++i) {
        stereo->set_sample(i, 0, 0.1);
        stereo->set_sample(i, 1, -0.1);
    }
    mixer.new_static(stereo)->play();
    // Never played, so it must add nothing to the sums below despite being in the mixer's list.
    auto quiet = mixer.new_static(constant(0.25, 800));
    quiet->set_volume(0.5);
    mix_frames(1);
    // 0.25 is stored as 8192 and 0.1 as 3277, so the left is 8192 + 3277 = 11469 and the right is
    // 8192 - 3277 = 4915.
    EXPECT_EQ(left(0, 10), 11469);
    EXPECT_EQ(right(0, 10), 4915);

    Mixer alone(true);
    auto s = std::make_shared<CaptureSink>(800);
    alone.set_encoder(s);
    auto half = alone.new_static(constant(0.25, 800));
    half->set_volume(0.5);
    half->play();
    alone.update(1.0 / 60);
    EXPECT_EQ(s->frames[0][0], 4096);
    EXPECT_EQ(s->frames[0][1], 4096);
}

TEST_F(MixerTest, StaticSoundEndsOrLoopsAtTheEndOfItsData) {
    use_sink(800);
    auto once = std::dynamic_pointer_cast<Object>(mixer.new_static(constant(0.5, 500)));
    once->play();
    mix_frames(1);
    EXPECT_EQ(left(0, 499), 16384);
    EXPECT_EQ(left(0, 500), 0);
    EXPECT_FALSE(once->playing());
    // Reaching the end also rewinds, so the next play starts from the first sample.
    EXPECT_EQ(once->position(), 0);

    // A looping sound does not wrap inside a frame: samples 500 to 799 stay silent, and the sound
    // starts again at the beginning of the next frame.
    once->set_looping(true);
    once->play();
    mix_frames(2);
    EXPECT_TRUE(once->playing());
    EXPECT_EQ(left(1, 499), 16384);
    EXPECT_EQ(left(1, 500), 0);  // nothing more in the frame where it ended
    EXPECT_EQ(left(2, 0), 16384);
}

TEST_F(MixerTest, StreamMixesEveryChunkAndStopsAtTheEnd) {
    use_sink(800);
    // 1000 samples in chunks of 400, 400 and 200.
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_stream(ramp_decoder(1000, 48000, 400)));
    // A stream has no data until mixing loads its first chunk, and it drops the data again at the
    // end.
    EXPECT_EQ(obj->data(), nullptr);
    obj->play();
    // The first frame crosses from one chunk into the next at sample 400 without a gap. The second
    // takes the last 200 samples and leaves the rest silent.
    mix_frames(2);
    for (int j = 0; j < 800; ++j) ASSERT_EQ(left(0, j), j);
    for (int j = 0; j < 200; ++j) ASSERT_EQ(left(1, j), 800 + j);
    EXPECT_EQ(left(1, 200), 0);
    EXPECT_FALSE(obj->playing());
    EXPECT_EQ(obj->position(), 0);
    EXPECT_EQ(obj->data(), nullptr);
}

TEST_F(MixerTest, LoopingStreamGoesOnFromItsStartInTheNextFrame) {
    use_sink(800);
    auto obj = mixer.new_stream(ramp_decoder(1000, 48000, 400));
    obj->set_looping(true);
    obj->play();
    mix_frames(3);
    // The last of the 1000 samples falls at 999 - 800 = 199 in the second frame. As with static
    // sounds, the loop begins in the following frame.
    EXPECT_EQ(left(1, 199), 999);
    EXPECT_EQ(left(1, 200), 0);
    EXPECT_TRUE(obj->playing());
    for (int j = 0; j < 800; ++j) ASSERT_EQ(left(2, j), j);
}

TEST_F(MixerTest, SoughtStreamGoesOnWithTheDecodersSampleAtThatTime) {
    use_sink(800);
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_stream(ramp_decoder(3000, 48000, 400)));
    obj->play();
    mix_frames(1);
    // Seeking discards the loaded chunk and resets the position within it; the next mix decodes
    // from the new place. From sample 2400, 600 of the 3000 remain, so the sound ends after index
    // 599.
    obj->seek(0.05);  // sample 2400
    EXPECT_EQ(obj->data(), nullptr);
    EXPECT_EQ(obj->position(), 0);
    mix_frames(1);
    EXPECT_EQ(left(1, 0), 2400);
    EXPECT_EQ(left(1, 599), 2999);
    EXPECT_EQ(left(1, 600), 0);
}

TEST_F(MixerTest, StreamPitchAppliesFromTheNextChunk) {
    use_sink(200);
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_stream(ramp_decoder(2000, 48000, 400)));
    obj->play();
    // Uses half of the first 400-sample chunk, so the pitch change below arrives in the middle of
    // a chunk.
    mix_frames(1);
    obj->set_pitch(2);
    // The reported rate is the source rate times the pitch, 48000 * 2, although the loaded chunk
    // was made at the old pitch.
    EXPECT_EQ(obj->object_sample_rate(), 96000);
    mix_frames(2);
    for (int j = 0; j < 200; ++j) ASSERT_EQ(left(1, j), 200 + j);      // the current chunk, unchanged
    for (int j = 0; j < 200; ++j) ASSERT_EQ(left(2, j), 400 + 2 * j);  // the next one at twice the speed
}

TEST_F(MixerTest, StreamOfAnotherRateIsResampledChunkByChunk) {
    use_sink(800);
    // 24000 Hz: each 400-sample chunk becomes 800 samples, with a silent last one.
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_stream(ramp_decoder(800, 24000, 400)));
    obj->play();
    mix_frames(1);
    // The chunk stays loaded although this frame has used all of it, so its resampled length can
    // still be read.
    EXPECT_EQ(obj->data()->sample_count(), 800);
    EXPECT_EQ(left(0, 0), 0);
    EXPECT_EQ(left(0, 2), 1);
    EXPECT_EQ(left(0, 3), 2);  // halfway between 1 and 2, rounded to even
    EXPECT_EQ(left(0, 5), 2);
    EXPECT_EQ(left(0, 798), 399);
    // Output 799 lies at source position 399.5 and would need sample 400, which belongs to the
    // next chunk. Chunks are resampled separately, so it stays silent.
    EXPECT_EQ(left(0, 799), 0);
}

TEST_F(MixerTest, InvalidPitchNeverReachesTheMixer) {
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_static(constant(0.5, 480)));
    // A rejected pitch throws before changing anything, so the pitch and the data checked below
    // are the ones from creation.
    for (double p : {0.0, -2.0, std::nan("")}) EXPECT_THROW(obj->set_pitch(p), Error) << p;
    EXPECT_EQ(obj->pitch(), 1);
    EXPECT_EQ(obj->data()->sample_count(), 480);
    obj->set_pitch(1e-12);  // brought to the smallest pitch the mixer applies
    EXPECT_EQ(obj->pitch(), min_pitch);
    // The data grows from 480 to 48000 samples, a factor of 100; the lower limit is what bounds
    // this growth for tiny pitches.
    EXPECT_EQ(obj->data()->sample_count(), 48000);
    obj->set_pitch(1e300);
    EXPECT_EQ(obj->pitch(), max_pitch);
}

TEST_F(MixerTest, StaticPitchChangeResamplesTheWholeSource) {
    auto obj = std::dynamic_pointer_cast<Object>(mixer.new_static(constant(0.5, 4800)));
    obj->set_pitch(2);
    EXPECT_EQ(obj->data()->sample_count(), 2400);
    // The full 4800 samples come back because each change resamples from the original source, not
    // from the shortened data.
    obj->set_pitch(1);
    EXPECT_EQ(obj->data()->sample_count(), 4800);
    // For a static sound a seek moves the position at once: 0.05 * 48000 = 2400. A stream reports
    // 0 after a seek instead.
    obj->seek(0.05);
    EXPECT_EQ(obj->position(), 2400);
}

TEST_F(MixerTest, ReleasedObjectLeavesTheListAndIgnoresLaterCalls) {
    use_sink(800);
    auto a = mixer.new_static(constant(0.5, 800));
    auto b = mixer.new_stream(ramp_decoder(100, 48000, 400));
    EXPECT_EQ(mixer.objects().size(), 2u);
    a->play();
    a->release();
    // The handle is still valid after release, so these calls must do nothing: they may neither
    // throw nor put the object back in the mixer's list.
    a->play();
    a->seek(0);
    a->set_pitch(2);
    EXPECT_EQ(mixer.objects().size(), 1u);
    EXPECT_FALSE(a->playing());
    mix_frames(1);
    EXPECT_EQ(left(0, 0), 0);
    b->release();
    EXPECT_TRUE(mixer.objects().empty());
}

TEST_F(MixerTest, RefusedFrameRaisesOutOfUpdate) {
    use_sink(800);
    sink->refuse = true;
    try {
        // The sink's exception passes through update to its caller, so a failed delivery is not
        // silently lost.
        mixer.update(1.0 / 60);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Failed sending audio frame.");
    }
}

}  // namespace
}  // namespace qv::audio::queue
