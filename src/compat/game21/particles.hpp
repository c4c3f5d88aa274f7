// A small particle system for the 2.1 game's decoration: a fixed ring of sprites, each particle
// moved and faded by its owner's update function. Particles are only seen: nothing simulated
// reads them, and headless runs never make them.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game21::particles {

using Color = std::array<double, 4>;

// The sprite image (the asset "small_circle_image") with its size in pixels.
struct Image {
    platform::Value handle;
    double width = 0;
    double height = 0;
};

struct Particle {
    std::size_t id = 0;         // its sprite
    Color color{0, 0, 0, 0};    // components 0..1
    double x = 0;
    double y = 0;
    double scale = 0;
    double angle = 0;           // radians; also the sprite's rotation
    double speed_mult = 0;
};

// One sprite of the batch: drawn at (x, y), rotated by `angle`, scaled by `scale` on both axes
// around the origin offset (half the image), tinted by `color` (0..1).
struct Sprite {
    double x = 0;
    double y = 0;
    double angle = 0;
    double scale = 0;
    double origin_x = 0;
    double origin_y = 0;
    Color color{0, 0, 0, 0};
};

// Draws a batch of sprites with one call; the frame installs it for the drawing thread.
using SpriteDrawer = std::function<void(const Image& image, const std::vector<Sprite>& sprites)>;
void set_sprite_drawer(SpriteDrawer drawer);

class Particles {
public:
    // Returns true when the particle has died.
    using UpdateFunction = std::function<bool(Particle& particle, double frametime)>;
    // A ring never holds more than this many particles, whatever the decay.
    static constexpr double max_count = 65536;

    Particles(Image image, UpdateFunction update_function, std::optional<double> spawn_alpha,
              std::optional<double> alpha_decay);

    // With a count the ring is made at once; without, at the next update (sized from the decay).
    void reset(std::optional<double> count);
    // Colour in 0..255; fills the particle at the ring position and moves the ring on.
    void emit(double x, double y, double scale, double angle, double r, double g, double b, double speed_mult);
    void update(double frametime);
    void draw() const;

    std::optional<double> count;
    double spawn_alpha = 0;
    double alpha_decay = 0;

    // The particles of the ring (floor(count) of them once made; none for a ring that cannot be
    // sized, such as a decay of 0 or below).
    const std::vector<Particle>& data() const { return data_; }
    const std::vector<Sprite>& sprites() const { return sprites_; }
    bool has_batch() const { return made_; }
    std::size_t current_particle_index() const { return current_; }
    const Image& image() const { return image_; }

private:
    void make_ring();
    void write_sprite(const Particle& p);

    Image image_;
    double origin_x_ = 0;
    double origin_y_ = 0;
    UpdateFunction update_function_;
    std::size_t current_ = 1;  // from 1
    bool made_ = false;
    std::vector<Particle> data_;
    std::vector<Sprite> sprites_;
};

}  // namespace qv::compat::game21::particles
