// The growable quad batch the games draw their walls, pivots and 3D layers with: emptied and
// refilled every frame, drawn with one call (or one instanced call for many layers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compat/game21/instance_attributes.hpp"
#include "platform/mesh.hpp"

namespace qv::compat::game21::dynamic_quads {

class Quads {
public:
    static constexpr std::size_t growth = 64;  // quads per growth

    Quads();

    // Corners 0 to 3 in turn, then the colour of corner 0 (0 to 255). `more` holds up to 12
    // further components: red, green, blue, alpha of corner 1, 2 and 3; a component not given
    // takes corner 0's.
    void add_quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double r,
                  double g, double b, double a, std::span<const std::optional<double>> more = {});
    void clear() { used_ = 0; }
    void draw();
    void draw_instanced(int instances);
    void set_instance_attribute_array(const std::string& name, const std::string& format, int location,
                                      const std::vector<std::vector<double>>& values);

    const std::vector<platform::Vertex>& vertices() const { return vertices_; }
    const std::vector<std::uint32_t>& indices() const { return indices_; }
    std::size_t capacity() const { return capacity_; }  // quads
    std::size_t used() const { return used_; }
    const platform::Mesh& mesh() const { return *mesh_; }
    const instance_attributes::InstanceAttributes& instances() const { return instances_; }

private:
    void grow();

    std::vector<platform::Vertex> vertices_;
    std::vector<std::uint32_t> indices_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::unique_ptr<platform::Mesh> mesh_;
    instance_attributes::InstanceAttributes instances_;
};

}  // namespace qv::compat::game21::dynamic_quads
