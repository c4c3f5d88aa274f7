// The version modules the game handler offers in every thread. The handler names no game: the
// program defines them from above (qv::games), each as a factory of a module for a thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "game_module.hpp"

namespace qv::game_handler::games {

using Factory = std::function<std::shared_ptr<game_module::GameModule>()>;

// Defines (or replaces) the module of a game version, for the whole process.
void define(int version, Factory factory);

// A new module of each defined version for the calling thread.
std::map<int, std::shared_ptr<game_module::GameModule>> builtin();

}  // namespace qv::game_handler::games
