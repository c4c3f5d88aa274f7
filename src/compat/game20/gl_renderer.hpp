// The 2.0 game's frames on the GPU: a frame's description drawn through the 2.1 game's GL
// drawing (transform, colour, batches, the instanced layer shader, text, rectangles). One quad
// batch, one triangle batch for the background, the cap and the per-layer arrays are made once
// and reused every frame. Only on the thread that holds the GL context.
#pragma once

#include <memory>

#include "compat/game20.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/gl_renderer.hpp"

namespace qv::compat::game20::gl_renderer {

class GlRenderer : public Renderer {
public:
    // The message font: the asset "imagine_font_<size>" (2.0 draws at 38, 1.92 at 40), or read
    // from its file where the thread has no asset system.
    explicit GlRenderer(int font_size = 38);
    async::promise load() override;
    void draw(const frame::Frame& frame) override;

private:
    int font_size_;
    std::shared_ptr<platform::font::Font> font_;
    game21::gl_renderer::GlRenderer gl_;
    game21::dynamic_quads::Quads batch_, effect_;
    game21::dynamic_tris::Tris cap_;
    std::vector<game21::style::Triangle> panels_;
    std::vector<std::vector<double>> offsets_, colors_;
};

// Fills the options of a drawn 2.0 game with this renderer.
void install(Options& options);

}  // namespace qv::compat::game20::gl_renderer
