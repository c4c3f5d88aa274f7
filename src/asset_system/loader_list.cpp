#include "asset_system/loader_list.hpp"

#include "asset_system/loaders.hpp"

namespace qv::asset_system::loader_list {

void register_all() {
    loaders::register_loaders();
}

}  // namespace qv::asset_system::loader_list
