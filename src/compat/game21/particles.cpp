/*
 * Keeps a ring of particles beside an equally long list of sprites, which is what gets drawn.
 * Emitting overwrites the slot at the ring position, updating runs the owner's function on every
 * slot and copies it to its sprite, and drawing hands the list to the installed drawer. Emissions
 * are ignored until a reset with a count, or an update, has made the ring.
 */
#include "compat/game21/particles.hpp"

#include <cmath>

#include "context.hpp"

namespace qv::compat::game21::particles {

namespace {

struct State {
    SpriteDrawer drawer;
};

}  // namespace

void set_sprite_drawer(SpriteDrawer drawer) { qv::local<State>().drawer = std::move(drawer); }

Particles::Particles(Image image, UpdateFunction update_function, std::optional<double> spawn_alpha_,
                     std::optional<double> alpha_decay_)
    : spawn_alpha(spawn_alpha_.value_or(0)),
      alpha_decay(alpha_decay_.value_or(0)),
      image_(std::move(image)),
      origin_x_(image_.width / 2),
      origin_y_(image_.height / 2),
      update_function_(std::move(update_function)) {
    // Zero is a set count, so without a reset the first update makes an empty ring instead of
    // sizing one from the decay.
    count = 0;
}

void Particles::reset(std::optional<double> new_count) {
    count = new_count;
    made_ = false;
    if (count) make_ring();
}

void Particles::make_ring() {
    // A count that is no finite positive number (a decay of 0 or below) makes an empty ring.
    double n = count && std::isfinite(*count) && *count >= 1 ? std::floor(*count) : 0;
    if (n > max_count) n = max_count;
    const auto size = static_cast<std::size_t>(n);
    data_.assign(size, Particle{});
    sprites_.assign(size, Sprite{0, 0, 0, 0, origin_x_, origin_y_, {0, 0, 0, 0}});
    // The id is the particle's index in both lists; write_sprite relies on it.
    for (std::size_t i = 0; i < size; ++i) data_[i].id = i;
    made_ = true;  // the ring position is kept
}

void Particles::write_sprite(const Particle& p) {
    auto& s = sprites_[p.id];
    s.x = p.x;
    s.y = p.y;
    s.angle = p.angle;
    s.scale = p.scale;
    s.color = p.color;
}

void Particles::emit(double x, double y, double scale, double angle, double r, double g, double b,
                     double speed_mult) {
    if (!made_ || data_.empty()) return;
    if (current_ > data_.size()) current_ = 1;  // a smaller ring than before
    Particle& p = data_[current_ - 1];
    p.x = x;
    p.y = y;
    p.scale = scale;
    p.angle = angle;
    p.speed_mult = speed_mult;
    p.color = {r / 255, g / 255, b / 255, spawn_alpha / 255};
    write_sprite(p);
    // Positions run from 1: with three slots they go 1, 2, 3, 1.
    current_ = current_ % data_.size() + 1;
}

void Particles::update(double frametime) {
    if (!made_) {
        // Spawn alpha 97, decay 10 and frametime 1 give 100 / 10 + 1 = 11. The count is stored, so
        // later frametimes do not resize the ring.
        if (!count) count = (spawn_alpha + 3) / (alpha_decay * frametime) + 1;
        make_ring();
    }
    for (auto& p : data_) {
        // Dead particles keep fading; they just stay invisible.
        if (update_function_(p, frametime)) p.scale = 0;
        write_sprite(p);
    }
}

void Particles::draw() const {
    if (sprites_.empty()) return;
    const auto& drawer = qv::local<State>().drawer;
    if (drawer) drawer(image_, sprites_);
}

}  // namespace qv::compat::game21::particles
