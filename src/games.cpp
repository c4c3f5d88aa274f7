/*
 * Registers a maker for each of the game versions 1.92, 2.0 and 2.1 under the keys 192, 20 and 21.
 * A maker builds its game module and passes in the GL renderer's install function, so the game
 * code itself names no renderer.
 */
#include "games.hpp"

#include "asset_system/loaders/pack/full_pack21.hpp"
#include "compat/game192.hpp"
#include "compat/game192/gl_renderer.hpp"
#include "compat/game20.hpp"
#include "compat/game20/gl_renderer.hpp"
#include "compat/game21.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/gl_renderer.hpp"
#include "game_handler.hpp"
#include "game_handler/games.hpp"

namespace qv::games {

void define_builtin() {
    game_handler::games::define(192, [] { return compat::game192::make(compat::game192::gl_renderer::install); });
    game_handler::games::define(20, [] { return compat::game20::make(compat::game20::gl_renderer::install); });
    // A pack source set earlier is kept; only a thread without one gets this default.
    game_handler::games::define(21, [] {
        namespace full_pack = compat::game21::full_pack;
        // The asset system's packs, or the pack folders where the thread has no asset system.
        if (!full_pack::has_source())
            full_pack::set_source(
                asset_system::loaders::pack::full_pack21::asset_source(full_pack::folder_source("packs21/")));
        return compat::game21::make([](compat::game21::Options& options) {
            // The game gets the handler's dimensions through this callback, so it need not include
            // the handler.
            options.game_dimensions = [] { return game_handler::get_game_dimensions(); };
            compat::game21::gl_renderer::install(options);
        });
    });
}

}  // namespace qv::games
