/*
 * Turns the drawing calls of a frame into GPU draws and picks the program for each: the level's
 * own when set_shader() found one, the layer program, or the plain default for that kind of draw.
 * The choice sits in program_ and holds until set_shader() or set_layer_shader() changes it, so a
 * caller must reset it before going back to plain draws. Sprites, texts and the filled rectangle
 * share one vertex buffer and one indexed mesh, refilled for each draw. install() connects the
 * renderer to its font and particle image through a shared record that asset loading and reloads
 * fill, with the files as fallback.
 */
#include "compat/game21/gl_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numbers>

#include "asset_access.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/shader_compat.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/game21/trail_particles.hpp"
#include "config.hpp"
#include "log.hpp"
#include "platform/draw2d.hpp"
#include "platform/graphics.hpp"

namespace qv::compat::game21::gl_renderer {

namespace gfx = platform::graphics;
namespace draw2d = platform::draw2d;
using platform::Vertex;
using platform::shader::Program;
namespace sh = lua_runtime::shaders;

namespace {

// Ignores the vertex colour and the texture: the result depends on the instance's colour alone,
// which is why opaque_instances() needs to look at nothing else.
constexpr const char* layer_pixel_code =
    "in vec4 instance_color_out;\n"
    "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) {\n"
    "    return instance_color_out;\n"
    "}\n";

// On reaching this many distinct texts print() empties the whole cache instead of choosing one to
// drop; texts still on screen are rasterised again at their next print.
constexpr std::size_t max_cached_texts = 32;
constexpr const char* message_font_path = "assets/font/OpenSquare-Regular.ttf";
constexpr const char* particle_image_path = "assets/image/smallCircle.png";

const log::Logger& logger() {
    static const log::Logger instance("compat.game21.gl_renderer");
    return instance;
}

// The values go to the given program by uniform name; the type decides whether the integer or the
// float array of the value holds the data, and how many components of it are sent.
void send_all(const Program& program, const std::map<std::string, sh::UniformValue>& values) {
    for (const auto& [name, v] : values) {
        const int n = sh::component_count(v.type);
        if (sh::is_int(v.type)) draw2d::send_ints(program, name, v.i.data(), n);
        else draw2d::send_floats(program, name, v.f.data(), n);
    }
}

// Whether the colour program draws the batch's shapes with alpha 1 everywhere (most walls and
// panels are opaque: blending them is wasted work).
template <class Batch>
bool opaque_corners(const Batch& batch) {
    // The vertex array may be longer than what is in use, so only the corners of the used shapes
    // count. An old translucent corner beyond them must not force blending.
    const auto& v = batch.vertices();
    const std::size_t n = std::min(v.size(), batch.used() * Batch::corners);
    for (std::size_t i = 0; i < n; ++i) {
        if (v[i].a != 1.0f) return false;
    }
    return true;
}

// The same for the layer program, which draws each instance in its colour (0 to 255).
template <class Batch>
bool opaque_instances(const Batch& batch, std::size_t count) {
    // Every doubt answers false, which only costs blending: no such attribute, another format, or
    // fewer than `count` colours stored. Alpha is compared with 255 here, not with 1 as for the
    // vertices.
    const auto& meshes = batch.instances().meshes();
    auto it = meshes.find("instance_color");
    if (it == meshes.end() || it->second->format() != platform::AttributeFormat::floatvec4) return false;
    const auto& values = it->second->values();
    if (values.size() < count * 4) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i * 4 + 3] != 255.0f) return false;
    }
    return true;
}

}  // namespace

// Walks the fan once, measuring in target pixels after the transform. It collects the total turn
// around the centre and the distance to the nearest outer edge; the circle of that radius lies
// inside the fan, so a target whose corners are all within it is covered. A wrong true would leave
// old pixels visible because the clear is skipped, so anything unclear, NaN included, gives false.
bool covers_target(const dynamic_tris::Tris& tris) {
    const auto& v = tris.vertices();
    const std::size_t n = std::min(v.size() / 3, tris.used());
    if (n < 3) return false;
    const gfx::Transform& t = gfx::transform();
    const auto [w, h] = gfx::target_size();
    // The third vertex of each triangle is the centre. The comparisons below are exact, which
    // works because draw_background() has already given shared corners identical values.
    const float cx = v[2].x, cy = v[2].y;
    const auto [ox, oy] = t.apply(cx, cy);
    double turn = 0, reach = std::numeric_limits<double>::infinity();
    int side = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const platform::Vertex &a = v[3 * i], &b = v[3 * i + 1], &c = v[3 * i + 2];
        const platform::Vertex& next = v[3 * ((i + 1) % n) + 1];
        if (c.x != cx || c.y != cy || next.x != a.x || next.y != a.y) return false;
        const auto [ax, ay] = t.apply(a.x, a.y);
        const auto [bx, by] = t.apply(b.x, b.y);
        const double ux = ax - ox, uy = ay - oy, vx = bx - ox, vy = by - oy;
        const double cross = ux * vy - uy * vx;
        // The sign tells which way the triangle turns. A flat triangle or one turning against the
        // others could leave a gap or fold the fan over itself, so either ends the test.
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s == 0 || (side != 0 && s != side)) return false;
        side = s;
        // atan2 of cross and dot product is the signed angle at the centre. Four equal panels give
        // a quarter turn each, which adds up to 2 pi; a fan wound twice would give 4 pi and fail
        // below.
        turn += std::atan2(cross, ux * vx + uy * vy);
        // Twice the triangle's area divided by the length of its outer edge is the distance from
        // the centre to that edge's line.
        reach = std::min(reach, std::abs(cross) / std::hypot(bx - ax, by - ay));
    }
    if (!(std::abs(std::abs(turn) - 2 * std::numbers::pi) < 1e-6)) return false;
    // For a 1024 by 768 target with the fan centred at (512, 384), each corner is 640 away, so the
    // nearest edge must be at least 641 away. The spare pixel absorbs rounding at the border.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w, 0}, std::pair{0, h}, std::pair{w, h}}) {
        if (!(std::hypot(x - ox, y - oy) <= reach - 1)) return false;
    }
    return true;
}

GlRenderer::GlRenderer(FontSource font) : font_source_(std::move(font)) {}
GlRenderer::~GlRenderer() = default;

void GlRenderer::origin() { gfx::origin(); }
void GlRenderer::translate(double x, double y) { gfx::translate(x, y); }
void GlRenderer::scale(double sx, double sy) { gfx::scale(sx, sy); }
void GlRenderer::rotate(double radians) { gfx::rotate(radians); }
void GlRenderer::set_color(double r, double g, double b, double a) { gfx::set_color(r, g, b, a); }

// Starts by dropping the previous program, so a null shader, one that is not a pack shader, or a
// pack shader without the wanted variant all bring back the defaults.
void GlRenderer::set_shader(const sh::ScriptShader* shader, sh::Variant variant) {
    program_.reset();
    const auto* pack_shader = dynamic_cast<const full_pack::PackShader*>(shader);
    if (!pack_shader) return;
    const auto& c = pack_shader->compiled();
    program_ = variant == sh::Variant::instance_shader ? c.instance_shader
               : variant == sh::Variant::text_shader   ? c.text_shader
                                                       : c.shader;
    if (!program_) return;
    // The script's values (sent before this stage, by onRenderStage too) reach the program now.
    draw2d::use(*program_);
    // Comes after the program is made current, and sends the whole stored set of this variant, not
    // just what changed since the last time.
    send_all(*program_, pack_shader->values(variant));
}

// Built at the first use and then kept, so that later frames only switch to it. The instanced
// draws compare program_ with this pointer to know that the layer program is the one drawing.
void GlRenderer::set_layer_shader() {
    if (!layer_program_) layer_program_ = Program::create(layer_pixel_code, shader_compat::instance_vertex_code);
    program_ = layer_program_;
}

// The opacity hint passes only when the fallback really draws: a level's program may output any
// alpha, whatever the vertices say.
void GlRenderer::use(const std::shared_ptr<Program>& fallback, bool opaque) {
    draw2d::use(program_ ? *program_ : *fallback, !program_ && opaque);
}

// Rebuilds the batch from the panels at each call, as one closed fan in panel order. The clear is
// skipped only when the default program draws it, every corner is opaque and the fan covers the
// target.
void GlRenderer::draw_background(const std::vector<style::Triangle>& panels) {
    if (panels.empty()) return;
    if (!background_) background_ = std::make_unique<dynamic_tris::Tris>();
    background_->clear();
    const std::size_t n = panels.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = panels[i];
        // A panel's first outer corner is meant to be the next one's second: where the two differ
        // only by rounding they get the same value, so that the GL leaves no seam between them.
        const auto& next = panels[(i + 1) % n];
        double x = p.xy[0], y = p.xy[1];
        // The tolerance grows with the coordinates: 1e-7 up to size 1, 1e-4 at 1000. Both
        // coordinates must match before either is taken over, so corners that truly differ keep
        // their places.
        const double tolerance = 1e-7 * std::max({1.0, std::abs(x), std::abs(y)});
        if (std::abs(next.xy[2] - x) <= tolerance && std::abs(next.xy[3] - y) <= tolerance) {
            x = next.xy[2];
            y = next.xy[3];
        }
        background_->add_tris(x, y, p.xy[2], p.xy[3], p.xy[4], p.xy[5], p.color[0], p.color[1], p.color[2], p.color[3]);
    }
    // Most levels' panels cover the whole target: the clear before them would only be drawn over.
    if (!program_ && opaque_corners(*background_) && covers_target(*background_)) gfx::skip_clear();
    draw_tris(*background_);
}

void GlRenderer::draw_quads(dynamic_quads::Quads& quads) {
    if (quads.used() == 0) return;
    use(draw2d::colour_program(), opaque_corners(quads));
    quads.draw();
}

void GlRenderer::draw_tris(dynamic_tris::Tris& tris) {
    if (tris.used() == 0) return;
    use(draw2d::colour_program(), opaque_corners(tris));
    tris.draw();
}

// An instanced draw needs a program that reads the instance attributes: without a level's
// instanced variant, the layer shader.
void GlRenderer::draw_quads_instanced(dynamic_quads::Quads& quads, std::size_t count) {
    if (quads.used() == 0 || count == 0) return;
    // This leaves the layer program selected after the draw, so plain draws that follow use it too
    // until set_shader() is called.
    if (!program_) set_layer_shader();
    draw2d::use(*program_, program_ == layer_program_ && opaque_instances(quads, count));
    quads.draw_instanced(static_cast<int>(count));
}

// Works as the quad version does, with the same fallback to the layer program and the same opacity
// test on the instance colours.
void GlRenderer::draw_tris_instanced(dynamic_tris::Tris& tris, std::size_t count) {
    if (tris.used() == 0 || count == 0) return;
    if (!program_) set_layer_shader();
    draw2d::use(*program_, program_ == layer_program_ && opaque_instances(tris, count));
    tris.draw_instanced(static_cast<int>(count));
}

// The flag is not needed here, since both kinds of particles are drawn alike; a missing system
// draws nothing.
void GlRenderer::draw_particles(const particles::Particles* system, bool) {
    if (system) system->draw();
}

// Expects the corners already written to the front of quad_vertices_ and the program, with its
// texture if it has one, already bound.
void GlRenderer::draw_quad_list(std::size_t quads) {
    if (quads == 0) return;
    if (!quad_mesh_ || quad_mesh_->vertex_count() < quads * 4) {
        // Room doubles from 64, so 100 quads get a mesh for 128 and a slowly growing count seldom
        // rebuilds it. The mesh never shrinks.
        std::size_t room = 64;
        while (room < quads) room *= 2;
        std::vector<std::uint32_t> indices;
        indices.reserve(room * 6);
        for (std::uint32_t q = 0; q < room; ++q) {
            // Two triangles per quad over its four corners, sharing the diagonal from 0 to 2; quad
            // 1 gets 4, 5, 6, 4, 7, 6.
            for (std::uint32_t k : {0u, 1u, 2u, 0u, 3u, 2u}) indices.push_back(4 * q + k);
        }
        quad_mesh_ = std::make_unique<platform::Mesh>(room * 4, std::move(indices));
    }
    // The draw gets a bare pointer without a length, so the buffer is brought to the mesh's full
    // vertex count. Should this shorten it, the corners to be drawn still fit, as the mesh holds
    // at least four per quad.
    quad_vertices_.resize(quad_mesh_->vertex_count());
    quad_mesh_->draw(quad_vertices_.data(), quads * 6);
}

void GlRenderer::draw_sprites(const platform::image::Image& image, const std::vector<particles::Sprite>& sprites) {
    if (sprites.empty()) return;
    const auto c = gfx::color();
    quad_vertices_.resize(std::max(quad_vertices_.size(), sprites.size() * 4));
    const double w = image.width(), h = image.height();
    std::size_t n = 0;
    for (const auto& s : sprites) {
        if (s.scale == 0) continue;  // dead or not yet emitted
        // Each corner is taken relative to the sprite's origin, scaled and turned, then moved to
        // its position. A 16 by 16 image with origin (8, 8), scale 2 and no angle at (100, 50)
        // spans (84, 34) to (116, 66).
        const double cs = std::cos(s.angle) * s.scale, sn = std::sin(s.angle) * s.scale;
        const double corners[4][4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {w, h, 1, 1}, {0, h, 0, 1}};
        for (int k = 0; k < 4; ++k) {
            const double lx = corners[k][0] - s.origin_x, ly = corners[k][1] - s.origin_y;
            quad_vertices_[n * 4 + k] = Vertex{static_cast<float>(s.x + cs * lx - sn * ly),
                                               static_cast<float>(s.y + sn * lx + cs * ly),
                                               static_cast<float>(corners[k][2]),
                                               static_cast<float>(corners[k][3]),
                                               static_cast<float>(s.color[0] * c[0]),
                                               static_cast<float>(s.color[1] * c[1]),
                                               static_cast<float>(s.color[2] * c[2]),
                                               static_cast<float>(s.color[3] * c[3])};
        }
        // Counts only the sprites written, so the skipped ones leave no holes in the buffer.
        ++n;
    }
    if (n == 0) return;
    use(draw2d::texture_program());
    draw2d::bind_texture(image.texture());
    draw_quad_list(n);
}

void GlRenderer::set_font(std::shared_ptr<platform::font::Font> font) {
    // The cached textures show the old font's glyphs, so they must go together with it.
    font_ = std::move(font);
    texts_.clear();
}

std::shared_ptr<platform::font::Font> GlRenderer::font() {
    // A null answer is not remembered: the next text asks the source again, so a font that arrives
    // later is still picked up.
    if (!font_ && font_source_) font_ = font_source_();
    return font_;
}

double GlRenderer::text_width(const std::string& text) {
    auto f = font();
    return f ? f->width(text) : 0;
}

void GlRenderer::print(const std::string& text, double x, double y) {
    auto f = font();
    if (!f || text.empty()) return;
    auto it = texts_.find(text);
    if (it == texts_.end()) {
        // Clearing before the new entry goes in keeps the reference taken below valid for the rest
        // of the call.
        if (texts_.size() >= max_cached_texts) texts_.clear();
        platform::font::Bitmap bitmap = f->rasterise(text);
        Text t;
        t.width = bitmap.width;
        t.height = bitmap.height;
        if (bitmap.width > 0 && bitmap.height > 0) {
            platform::image::ImageData data;
            data.width = bitmap.width;
            data.height = bitmap.height;
            // White everywhere with the glyph coverage as alpha, so the drawing colour tints the
            // text at draw time and one texture serves every colour.
            data.rgba.resize(bitmap.coverage.size() * 4, 255);
            for (std::size_t i = 0; i < bitmap.coverage.size(); ++i) data.rgba[i * 4 + 3] = bitmap.coverage[i];
            t.image = platform::image::Image::create(data);
        }
        // A text without visible pixels is stored too, without an image, so that it is not
        // rasterised at each print.
        it = texts_.emplace(text, std::move(t)).first;
    }
    const Text& t = it->second;
    if (!t.image) return;
    const auto c = gfx::color();
    const float r = static_cast<float>(c[0]), g = static_cast<float>(c[1]), b = static_cast<float>(c[2]),
                a = static_cast<float>(c[3]);
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    const float x1 = x0 + static_cast<float>(t.width), y1 = y0 + static_cast<float>(t.height);
    quad_vertices_.resize(std::max<std::size_t>(quad_vertices_.size(), 4));
    quad_vertices_[0] = {x0, y0, 0, 0, r, g, b, a};
    quad_vertices_[1] = {x1, y0, 1, 0, r, g, b, a};
    quad_vertices_[2] = {x1, y1, 1, 1, r, g, b, a};
    quad_vertices_[3] = {x0, y1, 0, 1, r, g, b, a};
    use(draw2d::texture_program());
    draw2d::bind_texture(t.image->texture());
    draw_quad_list(1);
}

// Gives no opacity hint, so the rectangle is blended with what lies under it even when its colour
// is opaque. A selected level program would draw it in place of the colour program.
void GlRenderer::fill_rectangle(double x, double y, double width, double height) {
    const auto c = gfx::color();
    const float r = static_cast<float>(c[0]), g = static_cast<float>(c[1]), b = static_cast<float>(c[2]),
                a = static_cast<float>(c[3]);
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(x + width), y1 = static_cast<float>(y + height);
    quad_vertices_.resize(std::max<std::size_t>(quad_vertices_.size(), 4));
    quad_vertices_[0] = {x0, y0, 0, 0, r, g, b, a};
    quad_vertices_[1] = {x1, y0, 1, 0, r, g, b, a};
    quad_vertices_[2] = {x1, y1, 1, 1, r, g, b, a};
    quad_vertices_[3] = {x0, y1, 0, 1, r, g, b, a};
    use(draw2d::colour_program());
    draw_quad_list(1);
}

namespace {

// The drawing's assets as the asset system last gave them.
struct Held {
    std::shared_ptr<platform::font::Font> font;
    std::optional<particles::Image> image;
    bool listening = false;
};

// Null for nil, for a plain value and for a handle of another type, so callers need just one test.
std::shared_ptr<platform::font::Font> font_of(const platform::Value& v) {
    return v.is_handle() ? std::dynamic_pointer_cast<platform::font::Font>(v.as_handle()) : nullptr;
}

std::optional<particles::Image> image_of(const platform::Value& v) {
    auto img = v.is_handle() ? std::dynamic_pointer_cast<platform::image::Image>(v.as_handle()) : nullptr;
    if (!img) return std::nullopt;
    return particles::Image{v, static_cast<double>(img->width()), static_cast<double>(img->height())};
}

// The request's value, or nil when it failed (logged): a missing font or image leaves the game
// without texts or particles, it does not stop it.
async::promise value_or_nil(async::promise request, std::string what) {
    return async::promise([request, what](async::promise::Settle resolve, async::promise::Settle) {
        request.done([resolve](const async::Values& v) { resolve(v); });
        request.err([resolve, what](const async::Values& v) {
            logger()(what, "unavailable:", v.empty() ? platform::Value() : v[0]);
            resolve({});
        });
    });
}

platform::Value first(const async::Values& v) { return v.empty() ? platform::Value() : v[0]; }

// Both pointers are taken by value because the coroutine outlives the call: references would
// dangle after the first await. The renderer is held weakly, since the game may be gone when an
// asset arrives.
async::promise load_assets(std::shared_ptr<Held> held, std::weak_ptr<GlRenderer> renderer) {
    auto& access = asset_access::current();
    // The arguments are made apart from the awaits (this compiler mishandles braced lists there).
    std::vector<platform::Value> font_args;
    font_args.emplace_back(message_font_path);
    font_args.emplace_back(32 * config::get_number("text_scale"));
    async::promise font = value_or_nil(access.request("opensquare_font", "font", std::move(font_args)), "message font");
    held->font = font_of(first(co_await font));
    std::vector<platform::Value> image_args;
    image_args.emplace_back(particle_image_path);
    async::promise image = value_or_nil(access.request("small_circle_image", "image", std::move(image_args)), "particle image");
    held->image = image_of(first(co_await image));
    if (auto r = renderer.lock(); r && held->font) r->set_font(held->font);
    // The flag lives in the shared record, so loading again does not register the listeners twice.
    // They hold the record weakly, and a reload that brings no usable asset leaves the former one
    // in place.
    if (!held->listening) {
        held->listening = true;
        std::weak_ptr<Held> weak = held;
        access.listen("opensquare_font", [weak, renderer](const platform::Value& v) {
            auto h = weak.lock();
            auto f = font_of(v);
            if (!h || !f) return;
            h->font = f;
            if (auto r = renderer.lock()) r->set_font(f);
        });
        access.listen("small_circle_image", [weak](const platform::Value& v) {
            auto h = weak.lock();
            if (auto i = image_of(v); h && i) h->image = i;
        });
    }
    co_return async::Results{};
}

}  // namespace

void install(Options& options) {
    // Shared by the closures below. It does not point back to the renderer, whose font source owns
    // it, so no ownership cycle keeps either alive.
    auto held = std::make_shared<Held>();
    // Without an asset system in the thread (tools, tests) the files are read directly.
    auto renderer = std::make_shared<GlRenderer>([held]() -> std::shared_ptr<platform::font::Font> {
        if (held->font) return held->font;
        try {
            return platform::font::Font::create_from_file(message_font_path, 32 * config::get_number("text_scale"));
        } catch (const std::exception& e) {
            logger()("message font unavailable:", e.what());
            return nullptr;
        }
    });
    options.renderer = renderer;
    std::weak_ptr<GlRenderer> weak = renderer;
    options.load_assets = [held, weak] { return load_assets(held, weak); };
    // Decodes the file only if no image is held yet and keeps the result for later calls; after a
    // failure the next call tries again.
    options.particle_image = [held]() -> std::optional<particles::Image> {
        if (!held->image) {
            try {
                auto img = platform::image::Image::create(platform::image::decode_file(particle_image_path));
                held->image = image_of(platform::Value(platform::Value::HandlePtr(img)));
            } catch (const std::exception& e) {
                logger()("particle image unavailable:", e.what());
                return std::nullopt;
            }
        }
        return held->image;
    };
    // Holds the renderer weakly, so the drawer does not prolong its life: once the options and
    // other owners let go, sprites are silently not drawn.
    particles::set_sprite_drawer([weak](const particles::Image& image, const std::vector<particles::Sprite>& sprites) {
        auto r = weak.lock();
        if (!r || !image.handle.is_handle()) return;
        if (auto img = std::dynamic_pointer_cast<platform::image::Image>(image.handle.as_handle()))
            r->draw_sprites(*img, sprites);
    });
}

}  // namespace qv::compat::game21::gl_renderer
