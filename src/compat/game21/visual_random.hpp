// The framework's own random source for what is only seen (the level's camera shake, particles).
// It never touches the simulation generator, so drawing or skipping it changes no replay.
#pragma once

#include <cstdint>

namespace qv::compat::game21::visual_random {

class Generator {
public:
    Generator();  // seeded from the system's entropy
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    // Uniform in [0, 1).
    double uniform();

private:
    std::uint64_t state_;
};

// The calling thread's generator.
Generator& instance();
double uniform();

}  // namespace qv::compat::game21::visual_random
