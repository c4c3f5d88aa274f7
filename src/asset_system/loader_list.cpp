#include "asset_system/loader_list.hpp"

#include "asset_system/loaders.hpp"
#include "asset_system/loaders/compat.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include "asset_system/loaders/pack/preview.hpp"

namespace qv::asset_system::loader_list {

void register_all() {
    loaders::register_loaders();
    loaders::pack::register_loaders();
    loaders::pack::compat::register_loaders();
    loaders::pack::preview::register_loaders();
    loaders::compat::register_loaders();
}

}  // namespace qv::asset_system::loader_list
