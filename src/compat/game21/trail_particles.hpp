// A fading trail of circles along the 2.1 player's path, riding the pulsing radius. Only seen.
#pragma once

#include <memory>

#include "compat/game21/particles.hpp"

namespace qv::compat::game21::player {
class Player;
}

namespace qv::compat::game21::trail_particles {

using Color = particles::Color;

class TrailParticles {
public:
    TrailParticles() = default;
    // The update function refers to this object.
    TrailParticles(const TrailParticles&) = delete;
    TrailParticles& operator=(const TrailParticles&) = delete;

    // At every start outside headless runs. The first call makes the system with the settings
    // `player_trail_alpha` and `player_trail_decay` as given then, kept for the thread's life;
    // every call resets it, so the ring is sized at the next update.
    void init(const particles::Image& image, double player_trail_alpha, double player_trail_decay);
    // One tick: the particles fade and follow `radius` (the status radius); when the player's
    // angle changed in this tick one particle is left at its position, scaled by the setting
    // `player_trail_scale` as given now.
    void update(double frametime, const Color& trail_color, const player::Player& player, double radius,
                double player_trail_scale);
    void draw() const;

    const particles::Particles* system() const { return system_.get(); }

private:
    std::unique_ptr<particles::Particles> system_;
    double radius_ = 0;
};


}  // namespace qv::compat::game21::trail_particles
