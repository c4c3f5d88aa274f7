// The death shake (drawn from the simulation generator, so it runs headless too) and the level's
// shake (drawn from the visual generator, only seen).
#pragma once

#include <array>
#include <functional>

#include "compat/game21/level_status.hpp"
#include "compat/game21/random.hpp"
#include "compat/game21/status.hpp"

namespace qv::compat::game21::camera_shake {

using Offset = std::array<double, 2>;

// At a fatal death.
void start(status::status& st, double camera_shake_mult);
// One running tick: shrinks the death shake and draws the death offset from `generator`, x
// first; (0, 0) once the shake ran out.
void update(Offset& death_offset, status::status& st, random::Generator& generator, double frametime);
// The translation of the drawing transform: the death offset plus, while alive, the level shake
// with fresh draws from `uniform` (the visual generator by default).
Offset apply(const Offset& death_offset, const status::status& st, const level_status::level_status& ls,
             const std::function<double()>& uniform = {});

}  // namespace qv::compat::game21::camera_shake
