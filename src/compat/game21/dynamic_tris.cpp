#include "compat/game21/dynamic_tris.hpp"

#include <stdexcept>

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
    if (more.size() > 8) throw std::invalid_argument("add_tris takes at most three colours");
    ++used_;
    if (3 * used_ > capacity_) grow();
    const double xy[6] = {x0, y0, x1, y1, x2, y2};
    const double base[4] = {r, g, b, a};
    platform::Vertex* v = &vertices_[3 * (used_ - 1)];
    for (int c = 0; c < 3; ++c) {
        double col[4];
        for (int k = 0; k < 4; ++k) {
            const std::size_t i = static_cast<std::size_t>(4 * (c - 1) + k);
            col[k] = c > 0 && i < more.size() && more[i] ? *more[i] : base[k];
        }
        v[c] = {static_cast<float>(xy[2 * c]), static_cast<float>(xy[2 * c + 1]), 0, 0,
                static_cast<float>(col[0] / 255), static_cast<float>(col[1] / 255),
                static_cast<float>(col[2] / 255), static_cast<float>(col[3] / 255)};
    }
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
