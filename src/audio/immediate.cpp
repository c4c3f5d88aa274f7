/*
 * Wraps platform sources as sound objects: Player builds a source from decoded data or an open
 * decoder, and Object forwards calls to it until release drops it.
 */
#include "audio/immediate.hpp"

namespace qv::audio::immediate {

using platform::audio::Source;

Object::Object(std::unique_ptr<Source> source) : source_(std::move(source)) {}

void Object::set_volume(double volume) {
    volume_ = checked_volume(volume);
    if (source_) source_->set_volume(volume_);
}

void Object::set_looping(bool looping) {
    looping_ = looping;
    if (source_) source_->set_looping(looping);
}

bool Object::playing() const { return source_ && source_->is_playing(); }

void Object::play() {
    if (source_) source_->play();
}

void Object::stop() {
    if (source_) source_->stop();
}

void Object::seek(double seconds) {
    if (source_) source_->seek(seconds);
}

// A bad pitch throws even after release. A released object keeps its old pitch, whereas volume and
// looping are still recorded.
void Object::set_pitch(double pitch) {
    double p = checked_pitch(pitch);
    if (!source_) return;
    pitch_ = p;
    source_->set_pitch(p);
}

// The empty pointer is itself the released state, so a second release is harmless.
void Object::release() { source_.reset(); }

AudioObjectPtr Player::new_static(const std::string& path) { return new_static(platform::sound::decode_file(path)); }

AudioObjectPtr Player::new_static(SoundDataPtr data) {
    if (!data) throw Error("No sound data given.");
    return std::make_shared<Object>(Source::make_static(std::move(data)));
}

AudioObjectPtr Player::new_stream(const std::string& path) {
    return std::make_shared<Object>(Source::make_stream(platform::sound::open_decoder(path)));
}

}  // namespace qv::audio::immediate
