#include "game_handler/games.hpp"

#include "compat/game192.hpp"
#include "compat/game192/gl_renderer.hpp"
#include "compat/game20.hpp"
#include "compat/game20/gl_renderer.hpp"
#include "compat/game21.hpp"
#include "compat/game21/gl_renderer.hpp"

namespace qv::game_handler::games {

std::map<int, std::shared_ptr<GameModule>> builtin() {
    return {{192, compat::game192::make(compat::game192::gl_renderer::install)},
            {20, compat::game20::make(compat::game20::gl_renderer::install)}, {21, compat::game21::make(compat::game21::gl_renderer::install)}};
}

}  // namespace qv::game_handler::games
