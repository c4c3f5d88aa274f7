// The `t_` (main timeline) and `e_` (event timeline and messages) families of the 2.1 level-script
// interface, with their deprecated aliases.
#pragma once

namespace qv::compat::game21 {
class Game;
}
namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::timelines {

// Installs into the current environment (while `init_env` builds it).
void install(Game& module, game::game& game);

}  // namespace qv::compat::game21::lua_runtime::timelines
