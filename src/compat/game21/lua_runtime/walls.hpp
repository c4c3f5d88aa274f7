// The `w_` family of the 2.1 level-script interface: steps of the main timeline that spawn
// standard walls.
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::walls {

// Installs into the current environment (while `init_env` builds it).
void install(game::game& game);

}  // namespace qv::compat::game21::lua_runtime::walls
