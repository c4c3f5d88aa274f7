// The `s_` family of the 2.1 level-script interface: the style's parameters, its colours, the cap
// colour and switching the style.
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::style {

// Installs into the current environment (while `init_env` builds it).
void install(game::game& game);

}  // namespace qv::compat::game21::lua_runtime::style
