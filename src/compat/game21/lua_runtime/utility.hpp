// The `u_` family of the 2.1 level-script interface, `random` of the script's `math`, and the
// legacy key-code table behind `u_isKeyPressed` (part of the replay format: replays record key
// states under its names).
#pragma once

#include <optional>
#include <string>

namespace qv::compat::game21 {
class Game;
}
namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::lua_runtime::utility {

inline constexpr const char* logger_name = "compat.game21.lua_runtime.utility";

// The key name of a legacy key code (0 to 100), or nothing.
std::optional<std::string> key_name(double code);

// Installs into the current environment (while `init_env` builds it).
void install(Game& module, game::game& game);

}  // namespace qv::compat::game21::lua_runtime::utility
