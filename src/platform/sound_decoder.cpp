/*
 * Turns encoded sound files into interleaved 16-bit samples with libsndfile, either whole or a
 * chunk at a time. The encoded bytes sit in memory, and libsndfile reads them through callbacks
 * that act on a byte string and a position. Both ways of decoding go through decode_into, which
 * marks the stream as ended; a seek moves the stream and sets that mark anew. The samples end up
 * in a SoundData, which checks its format once and its bounds on each access by index.
 */
#include "platform/sound_decoder.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/filesystem.hpp"

namespace qv::platform::sound {

// ---- SoundData ----

SoundData::SoundData(std::int64_t sample_count, int sample_rate, int channel_count)
    : sample_count_(sample_count), sample_rate_(sample_rate), channel_count_(channel_count) {
    if (sample_count < 0 || sample_rate <= 0 || channel_count < 1 || channel_count > 2) {
        throw Error("Invalid sound data format.");
    }
    samples_.assign(static_cast<std::size_t>(sample_count) * channel_count, 0);
}

SoundData::SoundData(std::vector<std::int16_t> interleaved, int sample_rate, int channel_count)
    : samples_(std::move(interleaved)), sample_rate_(sample_rate), channel_count_(channel_count) {
    if (sample_rate <= 0 || channel_count < 1 || channel_count > 2 || samples_.size() % channel_count != 0) {
        throw Error("Invalid sound data format.");
    }
    sample_count_ = static_cast<std::int64_t>(samples_.size() / channel_count);
}

double SoundData::get_sample(std::int64_t index, int channel) const {
    if (index < 0 || index >= sample_count_ || channel < 0 || channel >= channel_count_) {
        throw Error("Attempt to get out-of-range sample!");
    }
    return to_double(samples_[static_cast<std::size_t>(index) * channel_count_ + channel]);
}

// The value is scaled by 32767 and rounded with ties to even, so 0.5 gives 16383.5 and is stored
// as 16384. NaN is stored as -32767.
void SoundData::set_sample(std::int64_t index, int channel, double value) {
    if (index < 0 || index >= sample_count_ || channel < 0 || channel >= channel_count_) {
        throw Error("Attempt to set out-of-range sample!");
    }
    samples_[static_cast<std::size_t>(index) * channel_count_ + channel] = to_int16(value);
}

void SoundData::clear() { std::fill(samples_.begin(), samples_.end(), 0); }

// ---- Decoder ----

namespace {

struct MemoryFile {
    std::string bytes;
    sf_count_t pos = 0;
};

sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : size;
    sf_count_t target = base + offset;
    // The position may stand right behind the last byte but not beyond it, and a refused seek
    // leaves it where it was. In a file of 100 bytes, -8 from the end gives 92.
    if (target < 0 || target > size) return -1;
    f->pos = target;
    return f->pos;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t size = static_cast<sf_count_t>(f->bytes.size());
    // Cuts the request to what is left: at 90 of 100 bytes, a request for 16 gives 10, and at the
    // end 0.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->pos));
    if (n > 0) std::memcpy(ptr, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}

sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

}  // namespace

// libsndfile keeps the address of `file` for its callbacks, so the struct lives on the heap and
// must outlast `snd`.
struct Decoder::Impl {
    MemoryFile file;
    std::string name;
    SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    SNDFILE* snd = nullptr;
    std::int64_t frames_per_chunk = 0;
    bool ended = false;
};

Decoder::Decoder(std::string bytes, std::string name, std::size_t chunk_bytes) : impl_(std::make_unique<Impl>()) {
    impl_->file.bytes = std::move(bytes);
    impl_->name = std::move(name);
    impl_->snd = sf_open_virtual(&impl_->vio, SFM_READ, &impl_->info, &impl_->file);
    if (!impl_->snd) {
        throw Error("Could not decode sound file " + impl_->name + ": " + sf_strerror(nullptr));
    }
    if (impl_->info.channels < 1 || impl_->info.channels > 2 || impl_->info.samplerate <= 0) {
        std::string channels = std::to_string(impl_->info.channels);
        // Closed by hand, since a constructor that throws never gets to the destructor.
        sf_close(impl_->snd);
        impl_->snd = nullptr;
        throw Error("Could not decode sound file " + impl_->name + ": unsupported channel count " + channels);
    }
    // Makes float-format files clip instead of wrapping when read as 16-bit.
    sf_command(impl_->snd, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A sample takes 2 bytes per channel: 16384 bytes hold 4096 stereo or 8192 mono samples. At
    // least 1, because a read of 0 would look like the end of the file.
    impl_->frames_per_chunk =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(chunk_bytes / (2 * impl_->info.channels)));
}

Decoder::~Decoder() {
    if (impl_ && impl_->snd) sf_close(impl_->snd);
}

int Decoder::sample_rate() const { return impl_->info.samplerate; }
int Decoder::channel_count() const { return impl_->info.channels; }
double Decoder::duration() const {
    return impl_->info.frames > 0 ? static_cast<double>(impl_->info.frames) / impl_->info.samplerate : 0.0;
}
const std::string& Decoder::name() const { return impl_->name; }
bool Decoder::at_end() const { return impl_->ended; }

std::int64_t Decoder::decode_into(std::vector<std::int16_t>& out) {
    if (impl_->ended) return 0;
    out.resize(static_cast<std::size_t>(impl_->frames_per_chunk) * impl_->info.channels);
    sf_count_t got = sf_readf_short(impl_->snd, out.data(), impl_->frames_per_chunk);
    // `ended` is set by the read that brings nothing, not by a short last chunk, so at_end can
    // still be false after the final samples were handed out.
    if (got <= 0) {
        impl_->ended = true;
        out.clear();
        return 0;
    }
    out.resize(static_cast<std::size_t>(got) * impl_->info.channels);
    return got;
}

SoundDataPtr Decoder::decode() {
    std::vector<std::int16_t> samples;
    if (decode_into(samples) == 0) return nullptr;
    return std::make_shared<SoundData>(std::move(samples), impl_->info.samplerate, impl_->info.channels);
}

void Decoder::seek(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // negative and NaN times seek to the start
    // The cap keeps huge and infinite times within the range of the integer before the conversion.
    // At 44100 Hz, 2.5 seconds is frame 110250.
    sf_count_t frame = static_cast<sf_count_t>(std::min(seconds * impl_->info.samplerate, 9.0e15));
    if (impl_->info.frames > 0) frame = std::min<sf_count_t>(frame, impl_->info.frames);
    if (sf_seek(impl_->snd, frame, SEEK_SET) < 0) {
        // Some formats refuse a seek to the very end; the stream is over there anyway.
        impl_->ended = true;
        return;
    }
    // Also clears the mark after a seek back from the end, so decoding can go on. With no known
    // length, the next read finds the end.
    impl_->ended = impl_->info.frames > 0 && frame >= impl_->info.frames;
}

std::unique_ptr<Decoder> open_decoder(const std::string& path, std::size_t chunk_bytes) {
    return std::make_unique<Decoder>(fs::read(path), path, chunk_bytes);
}

SoundDataPtr decode_bytes(std::string bytes, const std::string& name) {
    Decoder dec(std::move(bytes), name);
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> chunk;
    while (dec.decode_into(chunk) > 0) all.insert(all.end(), chunk.begin(), chunk.end());
    // A file without samples gives an empty SoundData here, where Decoder::decode would give
    // nullptr.
    return std::make_shared<SoundData>(std::move(all), dec.sample_rate(), dec.channel_count());
}

SoundDataPtr decode_file(const std::string& path) { return decode_bytes(fs::read(path), path); }

}  // namespace qv::platform::sound
