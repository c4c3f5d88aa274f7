/*
 * Gathers coloured quads in a growing vertex array and draws those in use as one indexed mesh.
 * add_quad writes four vertices per quad, and the draw calls pass six indices for each used quad,
 * once or per instance. Vertices, indices and mesh must cover the same capacity, so grow enlarges
 * them together.
 */
#include "compat/game21/dynamic_quads.hpp"

#include <stdexcept>

#include "compat/game21/batch_vertices.hpp"

namespace qv::compat::game21::dynamic_quads {

namespace {
constexpr platform::Vertex fresh{0, 0, 0, 0, 1, 1, 1, 1};
}

Quads::Quads() { grow(); }

void Quads::grow() {
    vertices_.resize(vertices_.size() + 4 * growth, fresh);
    for (std::size_t q = capacity_; q < capacity_ + growth; ++q) {
        // Two triangles share the edge from corner 0 to corner 2: quad 1 gets 4, 5, 6 and 4, 7, 6.
        const auto v = static_cast<std::uint32_t>(4 * q);
        indices_.insert(indices_.end(), {v, v + 1, v + 2, v, v + 3, v + 2});
    }
    capacity_ += growth;
    mesh_ = std::make_unique<platform::Mesh>(vertices_.size(), indices_);
    // The mesh was just replaced, so the per-instance attributes have to be attached again.
    instances_.attach_all(*mesh_);
}

void Quads::add_quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double r,
                     double g, double b, double a, std::span<const std::optional<double>> more) {
    if (more.size() > 12) throw std::invalid_argument("add_quad takes at most four colours");
    ++used_;
    if (used_ > capacity_) grow();
    const double xy[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    const double base[4] = {r, g, b, a};
    // Taken after grow, because resizing may move the vertices.
    platform::Vertex* v = &vertices_[4 * (used_ - 1)];
    batch_vertices::write_corners(v, 4, xy, base, more);
}

void Quads::draw() {
    if (used_ == 0) return;
    mesh_->draw(vertices_.data(), used_ * 6, 1);
}

void Quads::draw_instanced(int instances) {
    instances = instances_.limit(instances);
    if (used_ == 0 || instances <= 0) return;
    mesh_->draw(vertices_.data(), used_ * 6, instances);
}

void Quads::set_instance_attribute_array(const std::string& name, const std::string& format, int location,
                                         const std::vector<std::vector<double>>& values) {
    instances_.set(*mesh_, name, format, location, values);
}

}  // namespace qv::compat::game21::dynamic_quads
