/*
 * Plays sound through OpenAL, with one shared device and one mutex behind the sources of a
 * context. Each source holds a shared reference to the device, so the device lives as long as its
 * last source. Streams are registered with the device, whose feeder thread wakes every few
 * milliseconds, takes back played buffers, refills them from the decoder and restarts a source
 * that ran dry. Static sources hold one buffer with the whole sound, and queue sources recycle a
 * fixed set of buffers that the caller fills. Public methods that touch OpenAL take the device
 * mutex first, because the feeder uses the same state.
 */
#include "platform/audio.hpp"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "context.hpp"

namespace qv::platform::audio {

// One OpenAL device and context, plus the thread that keeps streaming sources fed.
class Device {
public:
    // Undoes the steps already taken before each throw, since the destructor does not run for a
    // half-built object. The thread starts last, so it finds a current context.
    Device() {
        device_ = alcOpenDevice(nullptr);
        if (!device_) throw Error("Could not open audio device.");
        context_ = alcCreateContext(device_, nullptr);
        if (!context_ || !alcMakeContextCurrent(context_)) {
            if (context_) alcDestroyContext(context_);
            alcCloseDevice(device_);
            throw Error("Could not create audio context.");
        }
        feeder_ = std::thread([this] { feed_loop(); });
    }
    ~Device() {
        {
            // Set under the mutex so that the feeder cannot check quit_, miss the notification and
            // then go to sleep.
            std::lock_guard<std::mutex> lock(mutex);
            quit_ = true;
        }
        wake_.notify_all();
        // The feeder makes OpenAL calls, so it has to end before the context is destroyed.
        feeder_.join();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
        alcCloseDevice(device_);
    }

    void add_stream(Source::Impl* s) { streams_.push_back(s); }  // mutex held by caller
    void remove_stream(Source::Impl* s) { streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end()); }

    std::mutex mutex;

private:
    void feed_loop();

    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    std::thread feeder_;
    std::condition_variable wake_;
    bool quit_ = false;
    // Not owned, and guarded by the mutex. A stream removes itself in ~Source, before its Impl is
    // freed.
    std::vector<Source::Impl*> streams_;
};

namespace {

// Holds the device weakly, so the slot alone does not keep it open.
struct DeviceSlot {
    std::weak_ptr<Device> device;
};

// Shares the device while some source still holds it, otherwise opens a new one.
std::shared_ptr<Device> acquire_device() {
    auto& slot = local<DeviceSlot>();
    if (auto d = slot.device.lock()) return d;
    auto d = std::make_shared<Device>();
    slot.device = d;
    return d;
}

ALenum format_of(int channels) { return channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16; }

// alGetError also clears the error it returns. The factories therefore call it once before their
// first step, so that an old error is not blamed on the new source.
void check_al(const char* what) {
    ALenum err = alGetError();
    if (err != AL_NO_ERROR) throw Error(std::string("Audio error while ") + what + ".");
}

constexpr int stream_buffer_count = 4;

}  // namespace

struct Source::Impl {
    Kind kind;
    std::shared_ptr<Device> device;
    ALuint source = 0;
    std::vector<ALuint> buffers;  // all buffers owned by the source
    double volume = 1;
    double pitch = 1;
    bool looping = false;

    // static
    sound::SoundDataPtr data;

    // stream
    std::unique_ptr<sound::Decoder> decoder;
    // Kept apart from the OpenAL state, which also turns to stopped when the buffers run out
    // before the feeder refills them.
    bool wants_play = false;        // playing as far as the caller is concerned
    // Has one entry for each queued buffer, so queueing and unqueueing must update it in step;
    // tell() relies on the front entry.
    std::deque<double> chunk_starts;  // start time of each queued buffer, oldest first
    double decode_pos = 0;            // time of the next chunk the decoder gives
    std::int64_t loops = 0;
    std::vector<std::int16_t> scratch;

    // queue
    int sample_rate = 0;
    int channels = 0;
    std::vector<ALuint> free_buffers;

    // Decodes the next chunk into `buf` and queues it; false at the end of a non-looping file.
    bool fill_stream_buffer(ALuint buf) {
        std::int64_t n = decoder->decode_into(scratch);
        // At the end of a looping file, rewinds and decodes once more. If that yields nothing
        // either, as with an empty file, the method returns false instead of trying forever.
        if (n == 0 && looping) {
            decoder->seek(0);
            decode_pos = 0;
            ++loops;
            n = decoder->decode_into(scratch);
        }
        if (n == 0) return false;
        alBufferData(buf, format_of(decoder->channel_count()), scratch.data(),
                     static_cast<ALsizei>(scratch.size() * sizeof(std::int16_t)), decoder->sample_rate());
        alSourceQueueBuffers(source, 1, &buf);
        chunk_starts.push_back(decode_pos);
        // The start time was stored before this step. A chunk of 4410 at 44100 Hz moves decode_pos
        // on by 0.1 seconds.
        decode_pos += static_cast<double>(n) / decoder->sample_rate();
        return true;
    }

    // Stopping comes first because OpenAL gives back only processed buffers, and a stopped source
    // counts its whole queue as processed.
    void unqueue_all() {
        alSourceStop(source);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        while (queued-- > 0) {
            ALuint b;
            alSourceUnqueueBuffers(source, 1, &b);
        }
        alSourcei(source, AL_BUFFER, 0);
        chunk_starts.clear();
    }

    // Expects an empty queue, since it offers every buffer of the source again. A short file may
    // fill only some of them.
    void prefill() {
        for (ALuint b : buffers) {
            if (!fill_stream_buffer(b)) break;
        }
    }

    // Called by the feeder thread with the device mutex held.
    void feed() {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint b;
            alSourceUnqueueBuffers(source, 1, &b);
            if (!chunk_starts.empty()) chunk_starts.pop_front();
            // At the end of a non-looping file the buffer stays out of the queue. The queue then
            // drains, and the next play() prefills from the full buffer list.
            if (wants_play || !decoder->at_end()) fill_stream_buffer(b);
        }
        ALint queued = 0, state = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // Checked after the refill, so a source that stopped for lack of data has new buffers to
        // play. An empty queue here means that the decoder had nothing left to give.
        if (wants_play && state != AL_PLAYING) {
            if (queued > 0) alSourcePlay(source);  // recovers from an underrun
            else wants_play = false;               // the file is over
        }
    }
};

void Device::feed_loop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit_) {
        for (Source::Impl* s : streams_) s->feed();
        // Waiting releases the mutex, which is when other threads can add, remove or control
        // sources. During the pass over streams_ the list cannot change.
        wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

Source::Source(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Source> Source::make_static(sound::SoundDataPtr data) {
    if (!data) throw Error("No sound data for the audio source.");
    auto impl = std::make_unique<Impl>();
    impl->kind = Kind::static_source;
    impl->device = acquire_device();
    // Declared after impl, so that on an exception the lock is released before impl can drop the
    // last reference to the device and destroy the mutex with it.
    std::lock_guard<std::mutex> lock(impl->device->mutex);
    alGetError();
    alGenSources(1, &impl->source);
    check_al("creating a source");
    impl->buffers.resize(1);
    alGenBuffers(1, impl->buffers.data());
    alBufferData(impl->buffers[0], format_of(data->channel_count()), data->data(),
                 static_cast<ALsizei>(data->size_bytes()), data->sample_rate());
    alSourcei(impl->source, AL_BUFFER, static_cast<ALint>(impl->buffers[0]));
    check_al("loading sound data");
    // Kept for seek(), which needs the duration.
    impl->data = std::move(data);
    return std::unique_ptr<Source>(new Source(std::move(impl)));
}

std::unique_ptr<Source> Source::make_stream(std::unique_ptr<sound::Decoder> decoder) {
    if (!decoder) throw Error("No decoder for the audio source.");
    auto impl = std::make_unique<Impl>();
    impl->kind = Kind::stream;
    impl->device = acquire_device();
    std::lock_guard<std::mutex> lock(impl->device->mutex);
    alGetError();
    alGenSources(1, &impl->source);
    check_al("creating a source");
    impl->buffers.resize(stream_buffer_count);
    alGenBuffers(stream_buffer_count, impl->buffers.data());
    check_al("creating buffers");
    impl->decoder = std::move(decoder);
    // The feeder keeps this raw pointer. It stays valid when the unique_ptr moves into the Source,
    // because the Impl itself does not move.
    impl->device->add_stream(impl.get());
    return std::unique_ptr<Source>(new Source(std::move(impl)));
}

std::unique_ptr<Source> Source::make_queue(int sample_rate, int channels, int buffer_count) {
    if (sample_rate <= 0 || channels < 1 || channels > 2 || buffer_count < 1) {
        throw Error("Invalid queueable source format.");
    }
    auto impl = std::make_unique<Impl>();
    impl->kind = Kind::queue;
    impl->device = acquire_device();
    std::lock_guard<std::mutex> lock(impl->device->mutex);
    alGetError();
    alGenSources(1, &impl->source);
    check_al("creating a source");
    impl->buffers.resize(static_cast<std::size_t>(buffer_count));
    alGenBuffers(buffer_count, impl->buffers.data());
    check_al("creating buffers");
    // All buffers start out free; queue() takes from this list and puts played ones back.
    impl->free_buffers = impl->buffers;
    impl->sample_rate = sample_rate;
    impl->channels = channels;
    return std::unique_ptr<Source>(new Source(std::move(impl)));
}

// The lock ends with this body, before impl_ is destroyed. That order matters when this is the
// last source, because ~Device locks the same mutex and joins the feeder.
Source::~Source() {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    if (impl_->kind == Kind::stream) impl_->device->remove_stream(impl_.get());
    alSourceStop(impl_->source);
    // Detaches the buffers, since OpenAL refuses to delete a buffer that is still attached to a
    // source.
    alSourcei(impl_->source, AL_BUFFER, 0);
    alDeleteSources(1, &impl_->source);
    alDeleteBuffers(static_cast<ALsizei>(impl_->buffers.size()), impl_->buffers.data());
    alGetError();
}

Source::Kind Source::kind() const { return impl_->kind; }

// Starts or resumes playback. A paused stream still has buffers queued and goes on from there; a
// drained one is prefilled, from the start if the decoder had reached the end.
void Source::play() {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    Impl& s = *impl_;
    if (s.kind == Kind::stream) {
        ALint queued = 0;
        alGetSourcei(s.source, AL_BUFFERS_QUEUED, &queued);
        if (queued == 0) {
            if (s.decoder->at_end()) {
                s.decoder->seek(0);
                s.decode_pos = 0;
            }
            s.prefill();
        }
        s.wants_play = true;
    } else if (s.kind == Kind::queue) {
        ALint queued = 0, state = 0;
        alGetSourcei(s.source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(s.source, AL_SOURCE_STATE, &state);
        // Playing a source that already plays would restart it from the head of its queue.
        if (queued == 0 || state == AL_PLAYING) return;
    }
    alSourcePlay(s.source);
}

void Source::stop() {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    // Without this the feeder would see a stream that is not playing and start it again.
    impl_->wants_play = false;
    alSourcePause(impl_->source);
}

bool Source::is_playing() const {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    // Stays true through a short underrun and turns false once the feeder finds the queue empty.
    if (impl_->kind == Kind::stream) return impl_->wants_play;
    ALint state = 0;
    alGetSourcei(impl_->source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

void Source::set_volume(double volume) {
    // Written as a negation so that NaN becomes 0 too.
    if (!(volume > 0)) volume = 0;
    if (volume > 1) volume = 1;
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    impl_->volume = volume;
    alSourcef(impl_->source, AL_GAIN, static_cast<ALfloat>(volume));
}

double Source::volume() const { return impl_->volume; }

void Source::set_looping(bool looping) {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    if (impl_->kind == Kind::queue) throw Error("Queueable sources cannot loop.");
    impl_->looping = looping;
    // A stream loops by rewinding its decoder; only a static source loops in OpenAL itself.
    if (impl_->kind == Kind::static_source) alSourcei(impl_->source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
}

bool Source::looping() const { return impl_->looping; }

void Source::set_pitch(double pitch) {
    if (!(pitch > 0) || !std::isfinite(pitch)) throw Error("Invalid pitch: " + std::to_string(pitch));
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    impl_->pitch = pitch;
    alSourcef(impl_->source, AL_PITCH, static_cast<ALfloat>(pitch));
}

double Source::pitch() const { return impl_->pitch; }

// Negative and NaN positions become 0. Queue sources ignore the call.
void Source::seek(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    Impl& s = *impl_;
    if (s.kind == Kind::static_source) {
        double d = s.data->duration();
        alSourcef(s.source, AL_SEC_OFFSET, static_cast<ALfloat>(std::min(seconds, d)));
        alGetError();  // an offset at the very end is refused; the sound is over there anyway
    } else if (s.kind == Kind::stream) {
        ALint state = 0;
        alGetSourcei(s.source, AL_SOURCE_STATE, &state);
        // The queued chunks belong to the old position, so they are dropped before the decoder
        // moves.
        s.unqueue_all();
        s.decoder->seek(seconds);
        // Set before the prefill, which stamps its chunks with this time. Seeking to 12 in a 10
        // second file stores 10, and tell() reports that if no chunk gets queued.
        s.decode_pos = std::min(seconds, s.decoder->duration());
        s.prefill();
        if (s.wants_play) alSourcePlay(s.source);
    }
}

// For a stream OpenAL counts the offset from the oldest queued buffer, so that buffer's start time
// is added: a front entry of 0.2 and an offset of 0.05 give 0.25. With nothing queued, the
// decoder's position stands in.
double Source::tell() const {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    const Impl& s = *impl_;
    ALfloat offset = 0;
    alGetSourcef(s.source, AL_SEC_OFFSET, &offset);
    if (s.kind == Kind::stream) return s.chunk_starts.empty() ? s.decode_pos : s.chunk_starts.front() + offset;
    return offset;
}

bool Source::queue(const sound::SoundData& data) {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    Impl& s = *impl_;
    if (s.kind != Kind::queue) throw Error("Only queueable sources take queued buffers.");
    if (data.sample_rate() != s.sample_rate || data.channel_count() != s.channels) {
        throw Error("Queued sound data must match the source's format.");
    }
    // Played buffers are reclaimed here, on the caller's thread; the feeder handles streams only.
    ALint processed = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint b;
        alSourceUnqueueBuffers(s.source, 1, &b);
        s.free_buffers.push_back(b);
    }
    if (s.free_buffers.empty()) return false;
    ALuint b = s.free_buffers.back();
    s.free_buffers.pop_back();
    alBufferData(b, format_of(s.channels), data.data(), static_cast<ALsizei>(data.size_bytes()), s.sample_rate);
    alSourceQueueBuffers(s.source, 1, &b);
    return alGetError() == AL_NO_ERROR;
}

// Counts played buffers without unqueueing them. With 8 buffers, 5 of them queued and 2 of those
// played, the result is 3 + 2 = 5.
int Source::free_buffer_count() const {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    ALint processed = 0;
    alGetSourcei(impl_->source, AL_BUFFERS_PROCESSED, &processed);
    return static_cast<int>(impl_->free_buffers.size()) + processed;
}

std::int64_t Source::loop_count() const {
    std::lock_guard<std::mutex> lock(impl_->device->mutex);
    return impl_->loops;
}

bool device_open() {
    // Uses find and only tests the weak reference, so asking does not open a device.
    auto* slot = Context::current().find<DeviceSlot>();
    return slot && !slot->device.expired();
}

}  // namespace qv::platform::audio
