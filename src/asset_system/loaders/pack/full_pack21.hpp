// The 2.1 game's pack source over the asset system: the full pack the loaders mirror (key
// "21_" + id, loader "pack.compat.full_load") turned into the game's own record. The program
// installs it in each thread that makes a 2.1 game; the game itself knows only the source.
#pragma once

#include "compat/game21/full_pack.hpp"

namespace qv::asset_system::loaders::pack::full_pack21 {

using ::qv::compat::game21::full_pack::Source;

// The asset system's full pack; where the thread has no asset system (the request gives
// nothing), `fallback`.
Source asset_source(Source fallback = {});

}  // namespace qv::asset_system::loaders::pack::full_pack21
