/*
 * Leaves a particle behind whenever the player's angle changes and keeps the whole trail on a
 * circle around the origin that follows the current radius.
 */
#include "compat/game21/trail_particles.hpp"

#include <cmath>

#include "compat/game21/player.hpp"

namespace qv::compat::game21::trail_particles {

void TrailParticles::init(const particles::Image& image, double player_trail_alpha, double player_trail_decay) {
    if (!system_) {
        system_ = std::make_unique<particles::Particles>(
            image,
            [this](particles::Particle& p, double frametime) {
                // The decay is read from the system on every call. Position is recomputed from the
                // particle's own angle, so it stays on its ray while the radius pulses.
                p.color[3] -= system_->alpha_decay / 255 * frametime;
                p.scale *= 0.98;
                p.x = std::cos(p.angle) * (radius_ + 2.4);
                p.y = std::sin(p.angle) * (radius_ + 2.4);
                return p.color[3] <= 3.0 / 255;
            },
            player_trail_alpha, player_trail_decay);
    }
    system_->reset(std::nullopt);
}

void TrailParticles::update(double frametime, const Color& trail_color, const player::Player& player,
                            double radius, double player_trail_scale) {
    if (!system_) return;
    // Stored before the system runs, because the particle callback reads `radius_`; later, the
    // trail would lag one tick behind the pulse.
    radius_ = radius;
    system_->update(frametime);
    if (player.has_changed_angle()) {
        const auto pos = player.get_position();
        system_->emit(pos.x, pos.y, player_trail_scale, player.get_player_angle(), trail_color[0], trail_color[1],
                      trail_color[2], 0);
    }
}

void TrailParticles::draw() const {
    if (system_) system_->draw();
}

}  // namespace qv::compat::game21::trail_particles
