// The 1.92 game's frames on the GPU: the 2.0 game's GL renderer draws them (the frames share
// one description).
#pragma once

#include "compat/game192.hpp"

namespace qv::compat::game192::gl_renderer {

// Fills the options of a drawn 1.92 game with the GL renderer.
void install(Options& options);

}  // namespace qv::compat::game192::gl_renderer
