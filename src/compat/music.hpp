// The music service the games of every version share: one music at a time from a pack's music
// record, started at one of its segments or at a given second, with a pitch and the music
// volume. Headless, nothing is played, but the segment is still chosen (the random draw too).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/object.hpp"
#include "platform/value.hpp"

namespace qv::compat::music {

struct Segment {
    std::optional<double> time;  // seconds
    std::optional<double> beat_pulse_delay_offset;
};

// What the service reads of a pack's music record, and the stream it attaches while the music
// plays. The pack loaders' music data carries (or derives from) this.
struct MusicRecord {
    virtual ~MusicRecord() = default;
    std::optional<std::string> file_path;  // virtual path; only when the file exists and not headless
    std::vector<Segment> segments;
    audio::AudioObjectPtr source;
};
using MusicPtr = std::shared_ptr<MusicRecord>;

// The host generator: a whole number from lo to hi inclusive. Each game installs the one it
// seeds through the input gate, so a replay draws the same segment.
using RandomInt = std::function<std::int64_t(std::int64_t lo, std::int64_t hi)>;
void set_host_random(RandomInt random);

// random_segment: a number picks that segment (counted from 1), true a random one, false or
// nil the first. With a time (any number, 0 included) the music starts there and the current
// segment stays. pitch: nil means 1; anything but a number greater than 0 is logged and not
// applied.
void play(const MusicPtr& music, const platform::Value& random_segment, std::optional<double> time = std::nullopt,
          const platform::Value& pitch = platform::Value());
void set_pitch(const platform::Value& pitch);
void stop();
void update_volume(double volume);

double volume();
MusicPtr playing();
std::optional<Segment> segment();

}  // namespace qv::compat::music
