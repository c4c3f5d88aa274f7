/*
 * Gives the options a shared 2.0 GL renderer, constructed with the argument 40.
 */
#include "compat/game192/gl_renderer.hpp"

#include "compat/game20/gl_renderer.hpp"

namespace qv::compat::game192::gl_renderer {

void install(Options& options) { options.renderer = std::make_shared<game20::gl_renderer::GlRenderer>(40); }

}  // namespace qv::compat::game192::gl_renderer
