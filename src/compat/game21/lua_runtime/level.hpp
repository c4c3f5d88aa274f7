// The `l_` family of the 2.1 level-script interface: the level's parameters, the status values
// the script may set, the view's rotation, tracked variables, level time and the custom score.
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::level {

// Installs into the current environment (while `init_env` builds it).
void install(game::game& game);

}  // namespace qv::compat::game21::lua_runtime::level
