/*
 * Routes sound calls to the back end that load chose, and keeps the state behind them: mode,
 * headless flag, shared volume and a cache of sound objects. New objects come from the back end,
 * or are a SilentObject in a headless run. Sound data given to play_sound goes through the cache,
 * then takes the same path as an object the caller holds. Call load before creating sounds, since
 * it replaces the back end and empties the cache.
 */
#include "audio/audio.hpp"

#include <map>

#include "audio/immediate.hpp"
#include "audio/queue.hpp"
#include "context.hpp"

namespace qv::audio {

namespace {

// Keeps the fields of a sound object in a headless run, where nothing may be played.
class SilentObject : public AudioObject {
public:
    explicit SilentObject(SoundDataPtr data = nullptr) : data_(std::move(data)) {}
    double volume() const override { return volume_; }
    void set_volume(double volume) override { volume_ = checked_volume(volume); }
    bool looping() const override { return looping_; }
    void set_looping(bool looping) override { looping_ = looping; }
    bool playing() const override { return false; }
    void play() override {}
    void stop() override {}
    void seek(double) override {}
    double pitch() const override { return pitch_; }
    // The check runs before the released test, so a bad pitch throws even after release.
    void set_pitch(double pitch) override {
        double p = checked_pitch(pitch);
        if (!released_) pitch_ = p;
    }
    void release() override {
        released_ = true;
        data_.reset();
    }
    bool released() const override { return released_; }

private:
    SoundDataPtr data_;
    double volume_ = 1;
    double pitch_ = 1;
    bool looping_ = false;
    bool released_ = false;
};

struct CachedSound {
    SoundDataPtr data;  // keeps the key's address from being reused
    AudioObjectPtr object;
};

struct State {
    Mode mode = Mode::immediate;
    bool headless = true;
    // Filled from the start, because backend() dereferences it without a check.
    std::unique_ptr<Backend> backend = std::make_unique<immediate::Player>();
    double sound_volume = 1;
    std::map<const SoundData*, CachedSound> cache;
};

State& state() { return local<State>(); }

}  // namespace

void load(Mode mode, bool headless) {
    State& s = state();
    // Cached objects were made by the old back end; kept, they would be replayed without the new
    // one knowing them.
    s.cache.clear();
    s.backend.reset();  // the old back end lets go of its device before the new one opens
    if (mode == Mode::queue) s.backend = std::make_unique<queue::Mixer>(headless);
    else s.backend = std::make_unique<immediate::Player>();
    s.mode = mode;
    s.headless = headless;
    s.sound_volume = 1;
}

Mode mode() { return state().mode; }
bool headless() { return state().headless; }
Backend& backend() { return *state().backend; }

AudioObjectPtr new_static(const std::string& path) {
    // The path is never opened here, so a missing file goes unnoticed in a headless run.
    if (headless()) return std::make_shared<SilentObject>();
    return backend().new_static(path);
}

AudioObjectPtr new_static(SoundDataPtr data) {
    // Tested before the headless branch, so null throws in both kinds of run.
    if (!data) throw Error("No sound data given.");
    if (headless()) return std::make_shared<SilentObject>(std::move(data));
    return backend().new_static(std::move(data));
}

AudioObjectPtr new_stream(const std::string& path) {
    if (headless()) return std::make_shared<SilentObject>();
    return backend().new_stream(path);
}

void update(double seconds) { backend().update(seconds); }

void play_sound(const AudioObjectPtr& object) {
    if (!object) return;
    // Replaces whatever volume the caller had set on the object.
    object->set_volume(state().sound_volume);
    object->seek(0);
    object->play();
}

void play_sound(const SoundDataPtr& data) {
    if (!data) return;
    State& s = state();
    auto it = s.cache.find(data.get());
    // The key is the buffer's address, so equal samples in two buffers get two objects. If
    // new_static throws, nothing has been inserted yet.
    if (it == s.cache.end()) it = s.cache.emplace(data.get(), CachedSound{data, new_static(data)}).first;
    play_sound(it->second.object);
}

void set_encoder(std::shared_ptr<AudioSink> encoder) { backend().set_encoder(std::move(encoder)); }

double sound_volume() { return state().sound_volume; }
// Clamped, so 1.5 becomes 1. A sound already playing keeps its volume until play_sound starts it
// again.
void set_sound_volume(double volume) { state().sound_volume = checked_volume(volume); }

}  // namespace qv::audio
