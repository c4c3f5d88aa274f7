// The `ct_` functions of the custom timelines, as the level script calls them (not wrapped:
// arguments count from the first).
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::custom_timelines {

// Installs into the current environment (while `init_env` builds it).
void install(game::game& game);

}  // namespace qv::compat::game21::lua_runtime::custom_timelines
