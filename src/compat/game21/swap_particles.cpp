/*
 * Throws the particle bursts around a swap in two stages. The input step only notes which burst is
 * wanted and where the player stood; the next `update` throws it from that stored position and
 * angle and clears the request. Without a prior `init` there is no system, so `update` and `draw`
 * do nothing.
 */
#include "compat/game21/swap_particles.hpp"

#include <cmath>

#include "compat/game21/player.hpp"
#include "compat/game21/visual_random.hpp"

namespace qv::compat::game21::swap_particles {

namespace {

// The shrink is per call, while fade and movement scale with `frametime`. Returns true once alpha
// is down to 3/255.
bool swap_update(particles::Particle& p, double frametime) {
    p.color[3] -= 3.5 / 255 * frametime;
    p.scale *= 0.98;
    p.x += std::cos(p.angle) * p.speed_mult * frametime;
    p.y += std::sin(p.angle) * p.speed_mult * frametime;
    return p.color[3] <= 3.0 / 255;
}

}  // namespace

void SwapParticles::init(const particles::Image& image) {
    if (!system_) system_ = std::make_unique<particles::Particles>(image, swap_update, std::nullopt, std::nullopt);
    system_->reset(30);
}

void SwapParticles::ready(const player::Player& player) {
    // A waiting swap burst is not downgraded, so one `update` throws either kind but not both.
    if (pending_ != Burst::swap) pending_ = Burst::ready;
    position_ = player.get_position();
    angle_ = player.get_player_angle();
}

void SwapParticles::swap(const player::Player& player) {
    pending_ = Burst::swap;  // before the swap turns the player
    position_ = player.get_position();
    angle_ = player.get_player_angle();
}

void SwapParticles::burst(double count, double spread, double speed, double scale, double alpha,
                          const Color& color, const std::function<double()>& uniform) {
    for (double i = 0; i < count; ++i) {
        system_->spawn_alpha = alpha;
        // Separate statements fix the order of the draws; as call arguments their order would be
        // unspecified. They give 0.65 to 1.35 times `scale`, `spread` radians to either side, and
        // 0.1 to 10 times `speed`.
        const double u1 = uniform(), u2 = uniform(), u3 = uniform();
        system_->emit(position_.x, position_.y, (u1 * 0.7 + 0.65) * scale, angle_ + (u2 * 2 - 1) * spread,
                      color[0], color[1], color[2], (u3 * 9.9 + 0.1) * speed);
    }
}

void SwapParticles::update(double frametime, const Color& trail_color, const std::function<double()>& uniform) {
    if (!system_) return;
    // Existing particles move first, so new ones are not aged in the tick that throws them.
    system_->update(frametime);
    const std::function<double()> draw = uniform ? uniform : [] { return visual_random::uniform(); };
    if (pending_ == Burst::ready) {
        burst(14, 3.14, 1.3, 0.4, 140, trail_color, draw);
    } else if (pending_ == Burst::swap) {
        burst(20, 0.45, 1, 1, 45, trail_color, draw);
        burst(10, 3.14, 0.45, 0.75, 35, trail_color, draw);
    }
    pending_ = Burst::none;
}

void SwapParticles::draw() const {
    if (system_) system_->draw();
}

}  // namespace qv::compat::game21::swap_particles
