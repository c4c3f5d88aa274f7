/*
 * Tests decoding of sound files into 16-bit samples, both whole and as a stream of chunks, and
 * reading or writing single samples as numbers from -1 to 1. Exact expectations come from WAV
 * files that the tests write themselves; the compressed fixtures are compared within tolerances.
 * Samples are interleaved by channel, and counts and positions are in frames, one sample for each
 * channel.
 */
#include "platform/sound_decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/filesystem.hpp"
#include "support/sound_fixtures.hpp"
#include "support/test_support.hpp"

namespace qv::platform::sound {
namespace {

class SoundDecoderTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The mount makes the fixtures readable, and the
    // folder takes the WAV files written later.
    static void SetUpTestSuite() {
        fs::mount(test::fixture("audio"), "fixture_audio");
        fs::create_directory("decode");
    }
};

TEST_F(SoundDecoderTest, WavDecodesToTheExactSamples) {
    // Six values in two channels make three frames. Frame 0, channel 1 is 32767 and reads as 1.0;
    // frame 1, channel 0 is -32768, which would be slightly below -1 and is clamped.
    std::vector<std::int16_t> samples = {0, 32767, -32768, 100, -100, 16384};
    fs::write("decode/stereo.wav", test::wav_bytes(samples, 22050, 2));
    auto d = decode_file("decode/stereo.wav");
    ASSERT_EQ(d->sample_count(), 3);
    EXPECT_EQ(d->channel_count(), 2);
    EXPECT_EQ(d->sample_rate(), 22050);
    EXPECT_EQ(d->get_sample(0, 1), 1.0);
    EXPECT_EQ(d->get_sample(1, 0), -1.0);
    EXPECT_DOUBLE_EQ(d->get_sample(2, 1), 16384 / 32767.0);
}

TEST_F(SoundDecoderTest, SamplesAreWrittenOneByOneAndClamped) {
    SoundData d(4, 48000, 2);
    d.set_sample(1, 1, 0.5);
    d.set_sample(2, 0, 3.0);
    d.set_sample(3, 0, -7.0);
    d.set_sample(3, 1, std::nan(""));
    // Frame 1, channel 1 of a stereo sound lies at index 1 * 2 + 1 = 3; 16383.5 rounds up.
    EXPECT_EQ(d.data()[3], 16384);  // round(0.5 * 32767)
    EXPECT_EQ(d.get_sample(1, 0), 0.0);
    EXPECT_EQ(d.get_sample(2, 0), 1.0);
    EXPECT_EQ(d.get_sample(3, 0), -1.0);
    EXPECT_EQ(d.get_sample(3, 1), -1.0);
    // Four frames and two channels allow frames 0 to 3 and channels 0 and 1, so both calls are one
    // past the end.
    EXPECT_THROW(d.get_sample(4, 0), Error);
    EXPECT_THROW(d.set_sample(0, 2, 0), Error);
}

TEST_F(SoundDecoderTest, CompressedFormatsDecode) {
    struct Case {
        const char* file;
        int rate;
        int channels;
        double seconds;
    };
    for (const Case& c : {Case{"tone_mono.ogg", 44100, 1, 0.25}, Case{"tone_stereo.ogg", 22050, 2, 0.5},
                          Case{"tone.flac", 48000, 2, 0.2}, Case{"tone.mp3", 44100, 1, 0.3}}) {
        SCOPED_TRACE(c.file);
        auto d = decode_file(std::string("fixture_audio/") + c.file);
        EXPECT_EQ(d->sample_rate(), c.rate);
        EXPECT_EQ(d->channel_count(), c.channels);
        EXPECT_NEAR(d->duration(), c.seconds, 0.06);  // mp3 adds encoder padding
        double peak = 0;
        // Lossy formats do not give back exact samples, so the loudest one of the first channel is
        // compared with the tone's level.
        for (std::int64_t i = 0; i < d->sample_count(); ++i) peak = std::max(peak, std::abs(d->get_sample(i, 0)));
        EXPECT_NEAR(peak, 0.5, 0.08);
    }
}

TEST_F(SoundDecoderTest, StreamChunksJoinToTheWholeFileAndSeek) {
    auto samples = test::ramp(5000, 2);
    fs::write("decode/ramp.wav", test::wav_bytes(samples, 8000, 2));
    // The size is in bytes: 4000 / (2 channels * 2 bytes) = 1000 frames, so 5000 frames come in 5
    // chunks.
    auto dec = open_decoder("decode/ramp.wav", 4000);  // 1000 frames a chunk
    std::vector<std::int16_t> joined;
    int chunks = 0;
    while (auto c = dec->decode()) {
        ++chunks;
        EXPECT_LE(c->sample_count(), 1000);
        joined.insert(joined.end(), c->data(), c->data() + c->sample_count() * 2);
    }
    EXPECT_EQ(chunks, 5);
    EXPECT_EQ(joined, samples);
    EXPECT_TRUE(dec->at_end());
    EXPECT_EQ(dec->decode(), nullptr);

    dec->seek(0.25);  // frame 2000
    auto c = dec->decode();
    ASSERT_NE(c, nullptr);
    // At 8000 frames a second, 0.25 s is frame 2000. The two channels hold different values there,
    // so a seek that landed on the wrong channel would show.
    EXPECT_EQ(c->data()[0], 2000);
    EXPECT_EQ(c->data()[1], 12000);
    // A time before the start goes to the first frame; one past the 0.625 s of sound leaves
    // nothing to decode.
    dec->seek(-3);
    EXPECT_EQ(dec->decode()->data()[0], 0);
    dec->seek(99);
    EXPECT_EQ(dec->decode(), nullptr);
}

TEST_F(SoundDecoderTest, OggStreamSeeks) {
    auto whole = decode_file("fixture_audio/tone_mono.ogg");
    auto dec = open_decoder("fixture_audio/tone_mono.ogg");
    dec->seek(0.1);
    auto c = dec->decode();
    ASSERT_NE(c, nullptr);
    // At 44100 Hz, 0.1 s is frame 4410, and in mono the frame is also the index. Equal samples
    // show that the seek is exact and not merely to a nearby packet.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(c->data()[i], whole->data()[4410 + i]) << i;
}

TEST_F(SoundDecoderTest, UndecodableFilesAreClearErrors) {
    try {
        decode_file("fixture_audio/not_a_sound.ogg");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not decode sound file fixture_audio/not_a_sound.ogg"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(decode_bytes("", "empty.wav"), Error);
    // A file that cannot be read is reported with the filesystem's error type, not the decoder's.
    EXPECT_THROW(decode_file("fixture_audio/missing.ogg"), fs::Error);
}

}  // namespace
}  // namespace qv::platform::sound
