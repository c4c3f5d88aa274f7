// The sound service's view of the asset system in the calling thread: the mirrored game sounds,
// the mirrored register's packs, and the sound lists of other packs, requested under their keys.
//
//     compat::sound::set_assets(asset_system::loaders::compat::sound_assets::make());
#pragma once

#include <memory>

#include "compat/sound.hpp"

namespace qv::asset_system::loaders::compat::sound_assets {

// For the calling thread, which must have taken up the asset system and keep applying its
// mirror updates.
std::shared_ptr<::qv::compat::sound::Assets> make();

}  // namespace qv::asset_system::loaders::compat::sound_assets
