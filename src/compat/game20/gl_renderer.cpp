/*
 * Turns a frame description into draw calls from back to front: background panels, instanced
 * layers, the frame's quads, the death effect, the cap, then message and flash. The font comes
 * from load, which waits for the asset and hands it to the inner renderer, or from the callback
 * given at construction, which reads the file on demand.
 */
#include "compat/game20/gl_renderer.hpp"

#include <numbers>
#include <string>

#include "asset_access.hpp"
#include "log.hpp"
#include "platform/font.hpp"

namespace qv::compat::game20::gl_renderer {

namespace {

constexpr const char* font_path = "assets/font/imagine.ttf";

const log::Logger& logger() {
    static const log::Logger instance("compat.game20.gl_renderer");
    return instance;
}

void add(game21::dynamic_quads::Quads& batch, const player::Quad& q) {
    const auto& p = q.points;
    batch.add_quad(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], q.color[0], q.color[1], q.color[2], q.color[3]);
}

}  // namespace

GlRenderer::GlRenderer(int font_size)
    : font_size_(font_size), gl_([this]() -> std::shared_ptr<platform::font::Font> {
          // The callback captures this, so the object has to stay at its address. After a failed
          // read font_ stays empty and the next call tries again.
          if (font_) return font_;
          try {
              font_ = platform::font::Font::create_from_file(font_path, font_size_);
          } catch (const std::exception& e) {
              logger()("message font unavailable:", e.what());
          }
          return font_;
      }) {}

async::promise GlRenderer::load() {
    std::vector<platform::Value> args;
    args.emplace_back(font_path);
    args.emplace_back(static_cast<double>(font_size_));
    async::promise request =
        asset_access::current().request("imagine_font_" + std::to_string(font_size_), "font", std::move(args));
    // Stays empty when the request fails, so load still resolves and leaves only a log line.
    async::Values got;
    try {
        got = co_await request;
    } catch (const std::exception& e) {
        logger()("message font unavailable:", e.what());
    }
    if (!got.empty() && got[0].is_handle()) {
        if (auto f = std::dynamic_pointer_cast<platform::font::Font>(got[0].as_handle())) {
            font_ = f;
            gl_.set_font(f);
        }
    }
    co_return async::Results{};
}

void GlRenderer::draw(const frame::Frame& f) {
    auto& r = gl_;
    r.scale(f.scale, f.scale);
    // Transforms build on each other in call order: shake after scale, skew before rotation.
    // Swapping them changes the picture.
    r.translate(f.shake[0], f.shake[1]);
    if (f.skew != 1) r.scale(1, f.skew);
    r.rotate(f.rotation * std::numbers::pi / 180);
    if (f.background) {
        panels_.clear();
        for (const auto& p : f.panels) panels_.push_back({p.points, p.color});
        r.draw_background(panels_);
    }
    batch_.clear();
    for (const auto& q : f.quads) add(batch_, q);
    // The same quads are drawn once per layer with that layer's offset and colour. The plain
    // shader must be back before the frame's own quads are drawn over them.
    if (!f.layers.empty()) {
        offsets_.resize(f.layers.size());
        colors_.resize(f.layers.size());
        for (std::size_t i = 0; i < f.layers.size(); ++i) {
            offsets_[i] = {f.layers[i].offset[0], f.layers[i].offset[1]};
            const auto& c = f.layers[i].color;
            colors_[i] = {c[0], c[1], c[2], c[3]};
        }
        batch_.set_instance_attribute_array("instance_position", "floatvec2", 3, offsets_);
        batch_.set_instance_attribute_array("instance_color", "floatvec4", 4, colors_);
        r.set_layer_shader();
        r.draw_quads_instanced(batch_, f.layers.size());
        r.set_shader(nullptr, game21::lua_runtime::shaders::Variant::shader);
    }
    r.draw_quads(batch_);
    effect_.clear();
    for (const auto& q : f.death_effect) add(effect_, q);
    r.draw_quads(effect_);
    cap_.clear();
    const std::size_t corners = f.cap.size() / 2;
    // A fan around corner 0: six corners give i = 1 to 4, so four triangles. Fewer than three
    // corners give none.
    for (std::size_t i = 1; i + 1 < corners; ++i) {
        const auto& c = f.cap_color;
        cap_.add_tris(f.cap[0], f.cap[1], f.cap[2 * i], f.cap[2 * i + 1], f.cap[2 * i + 2], f.cap[2 * i + 3], c[0], c[1],
                      c[2], c[3]);
    }
    r.draw_tris(cap_);
    r.set_color(1, 1, 1, 1);

    // The message and the flash start from a fresh transform, free of shake and rotation.
    r.origin();
    r.scale(f.zoom, f.zoom);
    if (f.message) {
        const double x = f.text.x - r.text_width(f.text.text) / 2;
        const auto& o = f.text.outline;
        r.set_color(o[0] / 255, o[1] / 255, o[2] / 255, o[3] / 255);
        // Four copies, one unit off on the diagonals, form the outline; the fill is printed last
        // to lie on top.
        for (auto [dx, dy] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}) r.print(f.text.text, x + dx, f.text.y + dy);
        const auto& c = f.text.fill;
        r.set_color(c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 255);
        r.print(f.text.text, x, f.text.y);
    }
    if (f.flash) {
        r.set_color(1, 1, 1, f.flash_alpha / 255);
        // Divided by the zoom that is in force: width 1920 at zoom 1.5 is 1280 units, which covers
        // 1920 again.
        r.fill_rectangle(0, 0, f.width / f.zoom, f.height / f.zoom);
    }
    r.set_color(1, 1, 1, 1);
}

void install(Options& options) { options.renderer = std::make_shared<GlRenderer>(); }

}  // namespace qv::compat::game20::gl_renderer
