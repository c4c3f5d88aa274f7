/*
 * Gathers coloured triangles in a growing vertex array and draws the used part as one mesh without
 * indices, once or per instance. used_ counts triangles while capacity_ and growth count vertices,
 * hence the factors of 3. grow replaces the mesh to match the larger array and attaches the
 * instance attributes anew.
 */
#include "compat/game21/dynamic_tris.hpp"

#include <stdexcept>

#include "compat/game21/batch_vertices.hpp"

namespace qv::compat::game21::dynamic_tris {

namespace {
constexpr platform::Vertex fresh{0, 0, 0, 0, 1, 1, 1, 1};
}

Tris::Tris() { grow(); }

void Tris::grow() {
    vertices_.resize(vertices_.size() + growth, fresh);
    capacity_ += growth;
    mesh_ = std::make_unique<platform::Mesh>(vertices_.size());
    instances_.attach_all(*mesh_);
}

void Tris::add_tris(double x0, double y0, double x1, double y1, double x2, double y2, double r, double g, double b,
                    double a, std::span<const std::optional<double>> more) {
    // Checked before used_ rises, so a refused call leaves the batch as it was.
    if (more.size() > 8) throw std::invalid_argument("add_tris takes at most three colours");
    ++used_;
    // With 255 vertices the 86th triangle needs 258, so the batch grows to 510.
    if (3 * used_ > capacity_) grow();
    const double xy[6] = {x0, y0, x1, y1, x2, y2};
    const double base[4] = {r, g, b, a};
    platform::Vertex* v = &vertices_[3 * (used_ - 1)];
    batch_vertices::write_corners(v, 3, xy, base, more);
}

void Tris::draw() {
    if (used_ == 0) return;
    mesh_->draw(vertices_.data(), used_ * 3, 1);
}

void Tris::draw_instanced(int instances) {
    instances = instances_.limit(instances);
    if (used_ == 0 || instances <= 0) return;
    mesh_->draw(vertices_.data(), used_ * 3, instances);
}

void Tris::set_instance_attribute_array(const std::string& name, const std::string& format, int location,
                                        const std::vector<std::vector<double>>& values) {
    instances_.set(*mesh_, name, format, location, values);
}

}  // namespace qv::compat::game21::dynamic_tris
