/*
 * Hands the index its loaders by calling one registration function per module, and gives the
 * preview module its default styles for versions 192 and 20. Loader names are shared across
 * modules, and of two equal names the later call here replaces the earlier.
 */
#include "asset_system/loader_list.hpp"

#include "asset_system/loaders.hpp"
#include "asset_system/loaders/compat.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include "asset_system/loaders/pack/preview.hpp"
#include "asset_system/loaders/pack/preview_styles.hpp"

namespace qv::asset_system::loader_list {

void register_all() {
    loaders::register_loaders();
    loaders::pack::register_loaders();
    loaders::pack::compat::register_loaders();
    loaders::pack::preview::register_loaders();
    loaders::pack::preview::set_default_style_module(192, loaders::pack::preview::style_module192());
    loaders::pack::preview::set_default_style_module(20, loaders::pack::preview::style_module20());
    loaders::compat::register_loaders();
}

}  // namespace qv::asset_system::loader_list
