// The 2.1 game's frames on the GPU: the drawing operations of a frame through the platform's
// drawing state (transform, colour, target), the level's shader variants with the uniform values
// the script sent them, the pseudo-3D layer shader and its instanced draws, the background
// panels, the particles' sprites, the message text and the flash rectangle. Only on the thread
// that holds the GL context.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/game21.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/particles.hpp"
#include "platform/font.hpp"
#include "platform/image.hpp"
#include "platform/mesh.hpp"
#include "platform/shader.hpp"

namespace qv::compat::game21::gl_renderer {

using FontSource = std::function<std::shared_ptr<platform::font::Font>()>;

class GlRenderer : public Renderer {
public:
    // `font`: the message font, asked for at the first text (no text without one).
    explicit GlRenderer(FontSource font = {});
    // Replaces the message font (a reload of its asset); texts are rasterised again.
    void set_font(std::shared_ptr<platform::font::Font> font);
    ~GlRenderer() override;

    void origin() override;
    void translate(double x, double y) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void set_color(double r, double g, double b, double a) override;
    void set_shader(const lua_runtime::shaders::ScriptShader* shader, lua_runtime::shaders::Variant variant) override;
    void set_layer_shader() override;
    void draw_background(const std::vector<style::Triangle>& panels) override;
    void draw_quads(dynamic_quads::Quads& quads) override;
    void draw_tris(dynamic_tris::Tris& tris) override;
    void draw_quads_instanced(dynamic_quads::Quads& quads, std::size_t count) override;
    void draw_tris_instanced(dynamic_tris::Tris& tris, std::size_t count) override;
    void draw_particles(const particles::Particles* system, bool trail) override;
    double text_width(const std::string& text) override;
    void print(const std::string& text, double x, double y) override;
    void fill_rectangle(double x, double y, double width, double height) override;

    // Sprites of one image in one draw (the particles' sprite drawer), with the current shader
    // or the default textured one.
    void draw_sprites(const platform::image::Image& image, const std::vector<particles::Sprite>& sprites);
    // The background's batch as last drawn (null before the first).
    const dynamic_tris::Tris* background() const { return background_.get(); }

private:
    // Makes the current program (or `fallback`) current for a draw; `opaque`: the fallback
    // gives alpha 1 everywhere in this draw (a level's program may not).
    void use(const std::shared_ptr<platform::shader::Program>& fallback, bool opaque = false);
    // Draws `quads` quads of `quad_vertices_` (four corners each) with the bound program.
    void draw_quad_list(std::size_t quads);
    std::shared_ptr<platform::font::Font> font();

    FontSource font_source_;
    std::shared_ptr<platform::font::Font> font_;
    std::shared_ptr<platform::shader::Program> program_;  // null: the default of each kind of draw
    std::shared_ptr<platform::shader::Program> layer_program_;
    std::unique_ptr<dynamic_tris::Tris> background_;
    std::unique_ptr<platform::Mesh> quad_mesh_;
    std::vector<platform::Vertex> quad_vertices_;
    struct Text {
        std::shared_ptr<platform::image::Image> image;
        int width = 0, height = 0;
    };
    std::map<std::string, Text> texts_;  // rasterised lines of the current font
};

// Whether the triangles, as the GL receives them through the current transform, cover every
// pixel of the current target (a fan closed around one centre, each triangle's first outer corner
// the next one's second, turning once one way, whose nearest edge keeps every corner of the
// target a pixel inside): the background panels of most levels.
bool covers_target(const dynamic_tris::Tris& tris);

// Fills the options of a drawn 2.1 game: this renderer, the loading of its assets (the message
// font "opensquare_font" at 32 times the setting `text_scale` and the particle image
// "small_circle_image", through the thread's asset access, both followed when they reload; read
// from their files where the thread has no asset system), the particle image, and the thread's
// sprite drawer for the particles.
void install(Options& options);

}  // namespace qv::compat::game21::gl_renderer
