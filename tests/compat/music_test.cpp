/*
 * Checks which segment a piece of music starts on, where its stream starts, and how volume, pitch
 * and stopping act on that stream. The fixture loads the queue mixer, attaches a sink that stores
 * mixed frames, and replaces the host's random source with one that records its bounds. A test
 * builds a record with music(), plays it, and reads the start position back through mixed_time(),
 * which relies on the rising samples of the file written once for the suite.
 */
#include "compat/music.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio.hpp"
#include "audio/queue.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"
#include "support/sound_fixtures.hpp"

namespace qv::compat::music {
namespace {

using platform::Value;
namespace fs = platform::fs;

struct CaptureSink : audio::AudioSink {
    std::vector<std::vector<std::int16_t>> frames;
    std::optional<int> audio_frame_size() const override { return 800; }
    void supply_audio_data(const audio::SoundData& f) override {
        // The samples are copied out, so a test can read them after the call that supplied them
        // has returned. Each counted sample covers two values, hence the factor 2.
        frames.emplace_back(f.data(), f.data() + f.sample_count() * 2);
    }
};

class MusicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::create_directory("music");
        // One second at 8000 Hz whose samples count up: the first sample mixed tells the time.
        fs::write("music/ramp.wav", test::wav_bytes(test::ramp(8000, 1), 8000, 1));
    }
    void SetUp() override {
        audio::load(audio::Mode::queue, false);
        sink = std::make_shared<CaptureSink>();
        audio::set_encoder(sink);
        set_host_random([this](std::int64_t lo, std::int64_t hi) {
            draws.emplace_back(lo, hi);
            // Returning the upper bound makes a draw predictable: with two segments it picks the
            // second.
            return hi;
        });
    }
    MusicPtr music(std::vector<Segment> segments, bool with_file = true) {
        auto m = std::make_shared<MusicRecord>();
        if (with_file) m->file_path = "music/ramp.wav";
        m->segments = std::move(segments);
        return m;
    }
    // The time the stream is at, read from the first sample it mixes.
    double mixed_time() {
        // Play at 0.25 s, for example, and the first sample is 2000, which gives 2000 / 8000 =
        // 0.25. The update also moves the stream on, so only the first call after play tells the
        // start time.
        audio::update(1.0 / 60);
        return sink->frames.back()[0] / 8000.0;
    }
    // The cast throws std::bad_cast if the loaded backend is not the queue mixer.
    audio::queue::Mixer& mixer() { return dynamic_cast<audio::queue::Mixer&>(audio::backend()); }

    Context ctx;
    Context::Scope scope{ctx};
    std::shared_ptr<CaptureSink> sink;
    std::vector<std::pair<std::int64_t, std::int64_t>> draws;
};

TEST_F(MusicTest, SegmentChoice) {
    struct Case {
        const char* name;
        Value random_segment;
        std::optional<double> segment_time;  // none: no current segment
        double start;
        bool draws;
    };
    // Segment numbers count from 1. Nil and false take the first segment and true draws one, while
    // a number that matches no segment leaves none current and starts at 0.
    const std::vector<Case> cases = {
        {"nil", Value(), 0.25, 0.25, false},
        {"false", Value(false), 0.25, 0.25, false},
        {"number", Value(2), 0.5, 0.5, false},
        {"beyond the last", Value(3), std::nullopt, 0, false},
        {"not whole", Value(1.5), std::nullopt, 0, false},
        {"random", Value(true), 0.5, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws.clear();
        auto m = music({Segment{0.25, 3.0}, Segment{0.5, std::nullopt}});
        play(m, c.random_segment);
        // This has to be an ASSERT, because the next check dereferences segment().
        ASSERT_EQ(segment().has_value(), c.segment_time.has_value());
        if (c.segment_time) EXPECT_EQ(segment()->time, c.segment_time);
        EXPECT_EQ(playing(), m);
        EXPECT_NEAR(mixed_time(), c.start, 1e-3);
        EXPECT_EQ(draws.size(), c.draws ? 1u : 0u);
        if (c.draws) {
            EXPECT_EQ(draws[0].first, 1);
            EXPECT_EQ(draws[0].second, 2);
        }
        // Stopping clears the current music and segment, so the next case starts with nothing
        // playing.
        stop();
    }
}

TEST_F(MusicTest, MusicWithoutSegmentsStartsAtZeroWithoutADraw) {
    play(music({}), Value(true));
    EXPECT_FALSE(segment());
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(mixed_time(), 0);
    stop();
    play(music({Segment{std::nullopt, 1.0}}), Value());  // a segment without a time starts at 0
    EXPECT_TRUE(segment());
    EXPECT_EQ(mixed_time(), 0);
}

TEST_F(MusicTest, GivenTimeSeeksAndKeepsTheSegment) {
    auto m = music({Segment{0.25, std::nullopt}});
    play(m, Value());
    ASSERT_TRUE(segment());
    // The same music is already playing, so a given time only moves the stream: even true makes no
    // draw, and the segment stays at 0.25 while the sound is at 0.75.
    play(m, Value(true), 0.75);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(segment()->time, 0.25);
    EXPECT_NEAR(mixed_time(), 0.75, 1e-3);
    stop();
    EXPECT_FALSE(segment());
    // After stop there is no segment to keep, and a given time does not choose one, even when it
    // is 0.
    play(m, Value(), 0.0);
    EXPECT_FALSE(segment());
    EXPECT_EQ(mixed_time(), 0);
}

TEST_F(MusicTest, HeadlessChoosesTheSegmentButMakesNoStream) {
    audio::load(audio::Mode::immediate, true);
    auto m = music({Segment{0.25, std::nullopt}, Segment{0.5, std::nullopt}});
    // The pitch is passed although no stream will exist to take it, so play has to cope with a
    // null source.
    play(m, Value(true), std::nullopt, Value(2.0));
    EXPECT_EQ(m->source, nullptr);
    EXPECT_EQ(playing(), m);
    ASSERT_TRUE(segment());
    EXPECT_EQ(segment()->time, 0.5);
    EXPECT_EQ(draws.size(), 1u);
    stop();
    EXPECT_EQ(playing(), nullptr);
}

TEST_F(MusicTest, StreamLoopsAtTheMusicVolumeAndStopReleasesIt) {
    update_volume(0.5);
    auto m = music({});
    play(m, Value());
    ASSERT_TRUE(m->source);
    EXPECT_TRUE(m->source->looping());
    EXPECT_EQ(m->source->volume(), 0.5);
    EXPECT_TRUE(m->source->playing());
    update_volume(0.25);
    EXPECT_EQ(m->source->volume(), 0.25);
    // This second reference keeps the stream alive after stop clears m->source, so its released
    // state can still be checked.
    auto stream = m->source;
    stop();
    EXPECT_EQ(m->source, nullptr);
    EXPECT_TRUE(stream->released());
    EXPECT_TRUE(mixer().objects().empty());
    // The volume belongs to the module and not to the stream: it outlives stop, and the next
    // stream starts with it.
    EXPECT_EQ(volume(), 0.25);
    play(m, Value());
    EXPECT_NE(m->source, stream);
    EXPECT_EQ(m->source->volume(), 0.25);
}

TEST_F(MusicTest, MusicWithoutFileStillPlays) {
    auto m = music({Segment{1.0, std::nullopt}}, false);
    play(m, Value());
    EXPECT_EQ(m->source, nullptr);
    EXPECT_EQ(playing(), m);
    EXPECT_TRUE(segment());
    // There is no stream to change here, so the call only has to return without failing.
    set_pitch(Value(1.5));
}

TEST_F(MusicTest, InvalidPitchIsIgnored) {
    auto m = music({});
    play(m, Value(), std::nullopt, Value(1.5));
    ASSERT_TRUE(m->source);
    EXPECT_EQ(m->source->pitch(), 1.5);
    for (const Value& bad : {Value(0), Value(-1), Value(std::nan("")), Value(INFINITY), Value("fast"), Value(true)}) {
        SCOPED_TRACE(qv::log::to_text(bad));
        set_pitch(bad);
        EXPECT_EQ(m->source->pitch(), 1.5);
        // An invalid pitch keeps the current 1.5, unlike a missing one, which resets the pitch to
        // 1 as the last lines of the test show.
        play(m, Value(), 0.0, bad);
        EXPECT_EQ(m->source->pitch(), 1.5);
        EXPECT_TRUE(m->source->playing());
    }
    set_pitch(Value(0.75));
    EXPECT_EQ(m->source->pitch(), 0.75);
    play(m, Value(), 0.0);  // no pitch: back to 1
    EXPECT_EQ(m->source->pitch(), 1.0);
}

}  // namespace
}  // namespace qv::compat::music
