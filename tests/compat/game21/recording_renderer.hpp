// A renderer that records the drawing operations of 2.1 frames as text, and a draw target of a
// given size.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "compat/game21.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "log.hpp"

namespace qv::test {

namespace g21 = qv::compat::game21;

// Turns each drawing call into one entry of ops, in call order, so a test can check both what was
// drawn and in which order. Several entries leave out arguments, so equal text does not prove
// equal calls.
class Recorder : public g21::Renderer {
public:
    std::vector<std::string> ops;
    const g21::lua_runtime::shaders::ScriptShader* shader = nullptr;
    void origin() override { ops.push_back("origin"); }
    void translate(double x, double y) override { ops.push_back("translate " + num(x) + " " + num(y)); }
    void scale(double sx, double sy) override { ops.push_back("scale " + num(sx) + " " + num(sy)); }
    void rotate(double r) override { ops.push_back("rotate " + num(r)); }
    // Keeps alpha alone; a wrong red, green or blue does not show in ops.
    void set_color(double, double, double, double a) override { ops.push_back("color " + num(a)); }
    void set_shader(const g21::lua_runtime::shaders::ScriptShader* s, g21::lua_runtime::shaders::Variant v) override {
        // A null shader is logged as "no shader" whatever the variant. Variants other than text
        // and instance share the plain "shader".
        ops.push_back(!s ? "no shader" : v == g21::lua_runtime::shaders::Variant::text_shader ? "text shader"
                                          : v == g21::lua_runtime::shaders::Variant::instance_shader ? "instance shader" : "shader");
    }
    void set_layer_shader() override { ops.push_back("layer shader"); }
    void draw_background(const std::vector<g21::style::Triangle>& p) override { ops.push_back("background"); }
    void draw_quads(g21::dynamic_quads::Quads& q) override { ops.push_back("quads " + std::to_string(q.used())); }
    void draw_tris(g21::dynamic_tris::Tris& t) override { ops.push_back("tris " + std::to_string(t.used())); }
    // Quads and tris give the same "layers" text, so only their place in ops tells them apart.
    void draw_quads_instanced(g21::dynamic_quads::Quads&, std::size_t n) override { ops.push_back("layers " + std::to_string(n)); }
    void draw_tris_instanced(g21::dynamic_tris::Tris&, std::size_t n) override { ops.push_back("layers " + std::to_string(n)); }
    void draw_particles(const g21::particles::Particles*, bool trail) override {
        ops.push_back(trail ? "trail" : "swap particles");
    }
    // A fixed 10 units per byte makes text positions predictable without a font: "go" is 20 wide.
    // A character of several UTF-8 bytes counts once per byte.
    double text_width(const std::string& t) override { return 10.0 * static_cast<double>(t.size()); }
    void print(const std::string& t, double x, double y) override { ops.push_back("print " + t + " " + num(x) + " " + num(y)); }
    void fill_rectangle(double, double, double w, double h) override { ops.push_back("rect " + num(w) + " " + num(h)); }
    static std::string num(double x) { return qv::log::format_number(x); }
    bool has(const std::string& op) const { return std::find(ops.begin(), ops.end(), op) != ops.end(); }
    // Index of the first match. A missing entry gives ops.size(), which compares as later than
    // everything recorded, so check has() before relying on an order.
    std::ptrdiff_t at(const std::string& op) const { return std::find(ops.begin(), ops.end(), op) - ops.begin(); }
};

struct Target : g21::DrawTarget {
    int w, h;
    Target(int w, int h) : w(w), h(h) {}
    std::pair<int, int> dimensions() const override { return {w, h}; }
};

}  // namespace qv::test
