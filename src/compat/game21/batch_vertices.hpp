// The growable batches of shapes the games draw with (quads of 4 corners, triangles of 3):
// emptied and refilled every frame, drawn with one call (or one instanced call for many
// layers). Each shape's first corner is in the base colour, each further corner in its own
// colour where one is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/game21/instance_attributes.hpp"
#include "platform/mesh.hpp"

namespace qv::compat::game21::batch_vertices {

// `xy` holds 2 * corners numbers; `more` the colours of corners 2.. (four numbers each, a
// missing number taken from the base colour).
void write_corners(platform::Vertex* out, int corners, const double* xy, const double (&base)[4],
                   std::span<const std::optional<double>> more);

// A batch of shapes of `Corners` corners, growing by `Growth` shapes at a time. Quads draw
// through indices (two triangles each), triangles straight from their vertices.
template <int Corners, std::size_t Growth>
class Batch {
public:
    static constexpr std::size_t corners = Corners;
    static constexpr std::size_t indices_per_shape = Corners == 4 ? 6 : Corners;

    Batch() { grow(); }

    void clear() { used_ = 0; }
    void draw() {
        if (used_ == 0) return;
        mesh_->draw(vertices_.data(), used_ * indices_per_shape, 1);
    }
    void draw_instanced(int instances) {
        instances = instances_.limit(instances);
        if (used_ == 0 || instances <= 0) return;
        mesh_->draw(vertices_.data(), used_ * indices_per_shape, instances);
    }
    void set_instance_attribute_array(const std::string& name, const std::string& format, int location,
                                      const std::vector<std::vector<double>>& values) {
        instances_.set(*mesh_, name, format, location, values);
    }

    const std::vector<platform::Vertex>& vertices() const { return vertices_; }
    std::size_t used() const { return used_; }  // shapes
    const platform::Mesh& mesh() const { return *mesh_; }
    const instance_attributes::InstanceAttributes& instances() const { return instances_; }

protected:
    // Appends one shape: `xy` its corners, `base` the colour of corner 0, `more` the others'.
    void add(const double (&xy)[2 * Corners], const double (&base)[4], std::span<const std::optional<double>> more,
             const char* too_many) {
        if (more.size() > 4 * (corners - 1)) throw std::invalid_argument(too_many);
        ++used_;
        if (used_ > shapes_) grow();
        write_corners(&vertices_[corners * (used_ - 1)], Corners, xy, base, more);
    }
    std::size_t shapes_ = 0;  // room for this many

private:
    void grow() {
        static constexpr platform::Vertex fresh{0, 0, 0, 0, 1, 1, 1, 1};
        vertices_.resize(vertices_.size() + corners * Growth, fresh);
        std::vector<std::uint32_t> indices;
        if constexpr (Corners == 4) {
            indices.reserve((shapes_ + Growth) * indices_per_shape);
            for (std::size_t q = 0; q < shapes_ + Growth; ++q) {
                const auto v = static_cast<std::uint32_t>(4 * q);
                indices.insert(indices.end(), {v, v + 1, v + 2, v, v + 3, v + 2});
            }
        }
        shapes_ += Growth;
        mesh_ = std::make_unique<platform::Mesh>(vertices_.size(), std::move(indices));
        instances_.attach_all(*mesh_);
    }

    std::vector<platform::Vertex> vertices_;
    std::size_t used_ = 0;
    std::unique_ptr<platform::Mesh> mesh_;
    instance_attributes::InstanceAttributes instances_;
};

}  // namespace qv::compat::game21::batch_vertices
