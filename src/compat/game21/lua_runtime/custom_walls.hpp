// The `cw_` functions of the custom walls, as the level script calls them (not wrapped: arguments
// count from the first; a missing one is nil).
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::custom_walls {

// Installs into the current environment (while `init_env` builds it).
void install(game::game& game);

}  // namespace qv::compat::game21::lua_runtime::custom_walls
