// The version modules the game handler offers in every thread: game version -> a new module for
// the calling thread.
#pragma once

#include <map>
#include <memory>

#include "game_handler/game_module.hpp"

namespace qv::game_handler::games {

std::map<int, std::shared_ptr<GameModule>> builtin();

}  // namespace qv::game_handler::games
