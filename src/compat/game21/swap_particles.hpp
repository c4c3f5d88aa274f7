// Bursts of small circles thrown from the 2.1 player when the swap becomes ready and when it
// swaps. Only seen: the random values come from the visual generator.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "compat/game21/math.hpp"
#include "compat/game21/particles.hpp"

namespace qv::compat::game21::player {
class Player;
}

namespace qv::compat::game21::swap_particles {

using Color = particles::Color;

class SwapParticles {
public:
    // At every start outside headless runs: the system is made the first time, then reset to 30.
    void init(const particles::Image& image);
    // From the input step, headless too: these only record the player's position and angle.
    void ready(const player::Player& player);
    void swap(const player::Player& player);
    // One tick: the particles move and fade, then a requested burst is thrown. `uniform` draws
    // in [0, 1) (the visual generator when not given).
    void update(double frametime, const Color& trail_color, const std::function<double()>& uniform = {});
    void draw() const;

    const particles::Particles* system() const { return system_.get(); }

private:
    enum class Burst { none, ready, swap };
    void burst(double count, double spread, double speed, double scale, double alpha, const Color& color,
               const std::function<double()>& uniform);

    std::unique_ptr<particles::Particles> system_;
    Burst pending_ = Burst::none;
    math::Point position_{};
    double angle_ = 0;
};


}  // namespace qv::compat::game21::swap_particles
