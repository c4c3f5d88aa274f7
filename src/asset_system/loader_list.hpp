// The one list of loader modules: each module registers its loaders with
// `index::register_loader` from a function of its own, called from `register_all`. Loader
// modules that arrive later add their registration function there.
#pragma once

namespace qv::asset_system::loader_list {

// Registers every loader of the program (and the main-thread operations they use). Idempotent.
void register_all();

}  // namespace qv::asset_system::loader_list
