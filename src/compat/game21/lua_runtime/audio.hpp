// The `a_` family of the 2.1 level-script interface: music, pitch, sounds and the level's sound
// overrides.
#pragma once

namespace qv::compat::game21 {
class Game;
}
namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::audio {

// Installs into the current environment (while `init_env` builds it).
// `module` reapplies the music pitch.
void install(Game& module, game::game& game);

}  // namespace qv::compat::game21::lua_runtime::audio
