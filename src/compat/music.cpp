/*
 * Starts, adjusts and stops one current music, keeping its stream on the music's own record.
 * `play` chooses the segment, seeks, sets the pitch and starts; without a stream it still chooses,
 * so the state changes as it would with sound. `set_pitch` and `update_volume` then act on the
 * record `play` stored, until `stop` clears it.
 */
#include "compat/music.hpp"

#include <cmath>
#include <random>

#include "audio/audio.hpp"
#include "context.hpp"
#include "log.hpp"

namespace qv::compat::music {

namespace {

const log::Logger logger("compat.music");

struct State {
    double volume = 1;
    MusicPtr playing;
    std::optional<Segment> segment;
    RandomInt random;
    std::mt19937_64 fallback{0};  // used only until a game installs its host generator
};

State& state() { return local<State>(); }

std::int64_t draw(std::int64_t lo, std::int64_t hi) {
    State& s = state();
    if (s.random) return s.random(lo, hi);
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(s.fallback);
}

// The pitch to apply, or none after logging why not. Infinity counts as invalid too: no device
// or mixer can play at it.
std::optional<double> valid_pitch(const platform::Value& pitch) {
    if (pitch.is_nil()) return 1.0;
    if (pitch.is_number()) {
        double p = pitch.as_number();
        if (p > 0 && std::isfinite(p)) return p;
    }
    // Reached by 0, -1, infinity, NaN and values that are neither number nor nil.
    logger("Invalid pitch of", pitch);
    return std::nullopt;
}

}  // namespace

void set_host_random(RandomInt random) { state().random = std::move(random); }

void play(const MusicPtr& music, const platform::Value& random_segment, std::optional<double> time,
          const platform::Value& pitch) {
    if (!music) return;
    State& s = state();
    // Opened on the first play and kept for later ones until `stop` takes it away.
    if (!music->source && !audio::headless() && music->file_path) {
        music->source = audio::new_stream(*music->file_path);
        music->source->set_volume(s.volume);
        music->source->set_looping(true);
    }
    const audio::AudioObjectPtr& stream = music->source;
    if (time) {
        if (stream) stream->seek(*time);
    } else {
        const auto count = static_cast<std::int64_t>(music->segments.size());
        std::optional<std::int64_t> index;
        if (random_segment.is_number()) {
            double n = random_segment.as_number();
            // With three segments, 2 picks segments[1], while 0, 2.5 and 4 pick none and start at
            // second 0. The range is tested before the cast.
            if (n == std::floor(n) && n >= 1 && n <= static_cast<double>(count)) index = static_cast<std::int64_t>(n);
            else index = 0;  // no such segment
        } else if (random_segment.truthy()) {
            // An empty list draws nothing, as 1 to 0 is no valid range.
            if (count > 0) index = draw(1, count);
        } else {
            index = 1;
        }
        if (index && *index >= 1 && *index <= count) s.segment = music->segments[static_cast<std::size_t>(*index - 1)];
        else s.segment.reset();
        if (stream) stream->seek(s.segment && s.segment->time ? *s.segment->time : 0.0);
    }
    if (stream) {
        // An invalid pitch leaves the stream's pitch alone; the music still starts.
        if (auto p = valid_pitch(pitch)) stream->set_pitch(*p);
        stream->play();
    }
    s.playing = music;
}

void set_pitch(const platform::Value& pitch) {
    auto p = valid_pitch(pitch);
    if (!p) return;
    State& s = state();
    if (s.playing && s.playing->source) s.playing->source->set_pitch(*p);
}

void stop() {
    State& s = state();
    if (!s.playing) return;
    // Taken off the record first, so a later `play` opens a new stream instead of using the
    // released one.
    if (auto stream = std::move(s.playing->source)) {
        s.playing->source.reset();
        stream->stop();
        stream->release();
    }
    s.playing.reset();
    s.segment.reset();
}

void update_volume(double volume) {
    State& s = state();
    if (s.playing && s.playing->source) s.playing->source->set_volume(volume);
    // Kept even when nothing plays; the next stream opened starts with it.
    s.volume = volume;
}

double volume() { return state().volume; }
MusicPtr playing() { return state().playing; }
std::optional<Segment> segment() { return state().segment; }

}  // namespace qv::compat::music
