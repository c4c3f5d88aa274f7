/*
 * Mixes sound objects in software into fixed-size stereo frames. Mixer::update turns the time it
 * is given into samples owed, and for each whole frame lets every playing Object add its samples
 * before the frame goes to the encoder or the output source. Static objects read one buffer,
 * resampled when needed; streams pull chunks from their decoder as mixing uses them up. Mixer and
 * Object point at each other, so release and the mixer's destructor must each undo the link.
 */
#include "audio/queue.hpp"

#include <algorithm>
#include <cmath>

namespace qv::audio::queue {

using platform::sound::Decoder;

SoundDataPtr resample(const SoundData& source, double pitch, std::optional<double> duration) {
    const int channels = source.channel_count();
    const double d = duration.value_or(source.duration());
    const double wanted = std::floor(d * sample_rate / pitch);
    // Written negated so that NaN also lands here; the result is one silent sample rather than an
    // empty buffer.
    if (!(wanted >= 1)) return std::make_shared<SoundData>(1, sample_rate, channels);
    const auto count = static_cast<std::int64_t>(wanted);
    auto out = std::make_shared<SoundData>(count, sample_rate, channels);

    // Source samples advanced per output sample: 24000 Hz at pitch 1 gives 0.5, and pitch 2 gives
    // 1.
    const double step = source.sample_rate() * pitch / sample_rate;
    const std::int64_t source_count = source.sample_count();
    const std::int16_t* in = source.data();
    std::int16_t* o = out->data();
    // Both channels share the positions, so one pass serves them all.
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) * step;
        // x is never negative, so truncation is the floor, and the ceiling is one more unless
        // x is whole.
        const auto a = static_cast<std::int64_t>(x);
        const double fa = static_cast<double>(a);
        const std::int64_t b = x > fa ? a + 1 : a;
        // Positions only grow, so all later ones are out of range too. With 24000 samples at step
        // 0.5, the last position is 23999.5, whose upper neighbour 24000 does not exist.
        if (b >= source_count) break;
        const double f = x - fa;
        const double f2 = f * f;
        const double f3 = f2 * f;
        // The two weights add up to 1, which keeps the level: f = 0.25 gives 0.84375 and 0.15625.
        const double wa = 2 * f3 - 3 * f2 + 1;
        const double wb = -2 * f3 + 3 * f2;
        for (int c = 0; c < channels; ++c) {
            const double sa = SoundData::scaled(in[a * channels + c]);
            const double sb = SoundData::scaled(in[b * channels + c]);
            o[i * channels + c] = SoundData::from_scaled(wa * sa + wb * sb);
        }
    }
    return out;
}

// ---- Object ----

void Object::play() {
    if (!released_) playing_ = true;
}

void Object::seek(double seconds) {
    // Needed because release drops data_, which the static branch dereferences.
    if (released_) return;
    if (!(seconds > 0)) seconds = 0;
    if (decoder_) {
        decoder_->seek(seconds);
        // Drops the chunk decoded before the seek; the missing buffer makes mix_into fetch a new
        // one.
        data_.reset();
        position_ = 0;
    } else {
        // Counted in the rate of the buffer being read, so a resampled sound seeks to the same
        // moment of its source.
        const double p = std::floor(seconds * data_->sample_rate() / pitch_);
        // Compared as a double before the cast, so a huge or infinite time becomes the end of the
        // buffer.
        position_ = p < static_cast<double>(data_->sample_count()) ? static_cast<std::int64_t>(p) : data_->sample_count();
    }
}

// A static sound is resampled from source_data_, not from the current buffer, so repeated changes
// do not add up. A stream keeps its current chunk and applies the new pitch from the next one.
void Object::set_pitch(double pitch) {
    if (released_) return;
    pitch_ = checked_pitch(pitch);
    sample_rate_ = static_cast<std::int64_t>(std::floor(source_rate_ * pitch_));
    if (!decoder_) {
        // Compares floored rates, so a tiny change counts as none: 48000 * 1.00001 floors to
        // 48000.
        if (source_rate_ == sample_rate && sample_rate_ == source_rate_) data_ = source_data_;
        else data_ = resample(*source_data_, pitch_);
        // A higher pitch makes a shorter buffer, which the old position may lie beyond.
        position_ = std::min(position_, data_->sample_count());
    }
}

void Object::release() {
    if (released_) return;
    released_ = true;
    playing_ = false;
    source_data_.reset();
    decoder_.reset();
    data_.reset();
    if (mixer_) mixer_->remove(this);  // may destroy this object: nothing may follow
}

// Returns false when the decoder has no more chunks, leaving buffer and position for end() to
// reset.
bool Object::next_chunk() {
    SoundDataPtr chunk = decoder_->decode();
    if (!chunk) return false;
    if (chunk->sample_rate() != sample_rate || chunk->sample_rate() != sample_rate_) data_ = resample(*chunk, pitch_);
    else data_ = std::move(chunk);
    position_ = 0;
    return true;
}

// Rewinds even without looping, so a later play() starts from the beginning.
void Object::end() {
    playing_ = looping_;
    seek(0);
}

// Fills the frame from as many buffers as it takes. A sound that ends midway adds nothing more to
// this frame, and a looping one restarts with the next: with 300 samples left and a frame of 800,
// the last 500 get nothing from it.
void Object::mix_into(std::int16_t* frame, std::int64_t frame_size) {
    std::int64_t j = 0;
    while (j < frame_size) {
        if (decoder_ && !data_ && !next_chunk()) return end();
        if (position_ >= data_->sample_count()) {
            if (!decoder_ || !next_chunk()) return end();
        }
        const std::int64_t n = std::min(frame_size - j, data_->sample_count() - position_);
        const std::int16_t* s = data_->data() + position_ * data_->channel_count();
        std::int16_t* out = frame + 2 * j;
        const double v = volume_;
        if (data_->channel_count() == 2) {
            for (std::int64_t k = 0; k < n; ++k) {
                out[2 * k] = SoundData::from_scaled(SoundData::scaled(out[2 * k]) + v * SoundData::scaled(s[2 * k]));
                out[2 * k + 1] =
                    SoundData::from_scaled(SoundData::scaled(out[2 * k + 1]) + v * SoundData::scaled(s[2 * k + 1]));
            }
        } else {
            // A mono sample is added equally to left and right.
            for (std::int64_t k = 0; k < n; ++k) {
                const double m = v * SoundData::scaled(s[k]);
                out[2 * k] = SoundData::from_scaled(SoundData::scaled(out[2 * k]) + m);
                out[2 * k + 1] = SoundData::from_scaled(SoundData::scaled(out[2 * k + 1]) + m);
            }
        }
        j += n;
        position_ += n;
    }
}

// ---- Mixer ----

Mixer::Mixer(bool headless) {
    make_frame();
    if (!headless) output_ = platform::audio::Source::make_queue(sample_rate, 2, 8);
}

Mixer::~Mixer() {
    // Callers may hold objects longer than the mixer lives; without this their release() would
    // call into a destroyed mixer.
    for (auto& o : objects_) o->mixer_ = nullptr;
}

void Mixer::make_frame() { frame_ = std::make_unique<SoundData>(frame_size_, sample_rate, 2); }

AudioObjectPtr Mixer::new_static(const std::string& path) { return new_static(platform::sound::decode_file(path)); }

AudioObjectPtr Mixer::new_static(SoundDataPtr data) {
    if (!data) throw Error("No sound data given.");
    std::shared_ptr<Object> o(new Object());
    o->mixer_ = this;
    o->source_rate_ = data->sample_rate();
    o->sample_rate_ = data->sample_rate();
    // Data already at 48000 Hz is shared, not copied. This must precede the move of data below.
    o->data_ = data->sample_rate() == sample_rate ? data : resample(*data, 1);
    o->source_data_ = std::move(data);
    // The mixer's own reference keeps the sound alive when the caller drops his; release() takes
    // it out of the list.
    objects_.push_back(o);
    return o;
}

AudioObjectPtr Mixer::new_stream(std::unique_ptr<Decoder> decoder) {
    if (!decoder) throw Error("No decoder given.");
    std::shared_ptr<Object> o(new Object());
    o->mixer_ = this;
    o->source_rate_ = decoder->sample_rate();
    o->sample_rate_ = decoder->sample_rate();
    o->decoder_ = std::move(decoder);
    // data_ is still null here, so the first chunk is decoded only when mixing reaches the stream.
    objects_.push_back(o);
    return o;
}

AudioObjectPtr Mixer::new_stream(const std::string& path) { return new_stream(platform::sound::open_decoder(path)); }

void Mixer::remove(Object* o) {
    auto it = std::find_if(objects_.begin(), objects_.end(), [o](const auto& p) { return p.get() == o; });
    if (it != objects_.end()) objects_.erase(it);
}

void Mixer::update(double seconds) {
    // A negative or non-finite time would stall the count of samples to mix for good.
    if (seconds > 0 && std::isfinite(seconds)) to_mix_ += seconds * sample_rate;
    // The remainder carries over: 0.01 s owes 480 samples and makes no frame of 800, a second call
    // brings 960, which makes one and leaves 160.
    while (to_mix_ >= frame_size_) {
        frame_->clear();
        // Objects cannot be released while mixing, so the list stays as it is.
        for (const auto& o : objects_) {
            // A stopped object is skipped whole, so its position does not advance.
            if (o->playing_) o->mix_into(frame_->data(), frame_size_);
        }
        to_mix_ -= frame_size_;
        // With neither encoder nor output the frame is dropped, yet the sounds still move on.
        if (encoder_) encoder_->supply_audio_data(*frame_);
        else if (output_) output_->queue(*frame_);
    }
    if (!encoder_ && output_) output_->play();
}

void Mixer::set_encoder(std::shared_ptr<AudioSink> encoder) {
    encoder_ = std::move(encoder);
    std::optional<int> size = encoder_ ? encoder_->audio_frame_size() : std::nullopt;
    // A size of 0 or less would never complete a frame; such a sink gets the default size.
    frame_size_ = size && *size > 0 ? *size : default_frame_size;
    // The buffer must match frame_size_, since update mixes that many samples into it. Samples
    // already owed are kept and count towards the new size.
    make_frame();
}

}  // namespace qv::audio::queue
