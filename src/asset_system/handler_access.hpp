// The asset system behind the game handler's and the games' asset access.
#pragma once

#include <memory>

#include "asset_access.hpp"

namespace qv::asset_system::handler_access {

// Takes up the asset system in the calling thread and installs it as that thread's access.
void install();

}  // namespace qv::asset_system::handler_access
