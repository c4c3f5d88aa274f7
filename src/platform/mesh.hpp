// GPU meshes in triangle mode: a vertex mesh in the standard layout (two position floats, two
// texture coordinates, four colour components; shader locations 0, 1 and 2) with an optional
// index list, and attribute meshes holding one value per instance, attached to a vertex mesh
// for instanced drawing. GL objects are made at the first draw, on the thread that draws, so
// meshes can be built and inspected without a GL context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::platform {

struct Vertex {
    float x, y, u, v, r, g, b, a;
};

enum class AttributeFormat { floatvec2, floatvec4 };
// "floatvec2" or "floatvec4"; throws std::invalid_argument otherwise.
AttributeFormat parse_attribute_format(const std::string& name);
int component_count(AttributeFormat f);

class AttributeMesh {
public:
    // `values`: component_count(format) floats per instance.
    AttributeMesh(std::string name, AttributeFormat format, int location, std::vector<float> values);
    ~AttributeMesh();
    AttributeMesh(const AttributeMesh&) = delete;
    AttributeMesh& operator=(const AttributeMesh&) = delete;

    const std::string& name() const { return name_; }
    AttributeFormat format() const { return format_; }
    int location() const { return location_; }
    std::size_t vertex_count() const { return values_.size() / component_count(format_); }
    const std::vector<float>& values() const { return values_; }
    // Replaces the values; the count of instances must stay the same.
    void set_values(const std::vector<float>& values);

    unsigned gl_buffer();  // uploads pending values; needs a GL context

private:
    std::string name_;
    AttributeFormat format_;
    int location_;
    std::vector<float> values_;
    unsigned buffer_ = 0;
    bool dirty_ = true;
};

// Indices of `quads` quads of four corners each, two triangles a quad fanned from its first
// corner (0 1 2, 0 2 3).
std::vector<std::uint32_t> quad_indices(std::size_t quads);

class Mesh {
public:
    // A streaming-usage mesh of `vertex_count` vertices; with indices, drawing goes through them.
    explicit Mesh(std::size_t vertex_count, std::vector<std::uint32_t> indices = {});
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    std::size_t vertex_count() const { return vertex_count_; }
    const std::vector<std::uint32_t>& indices() const { return indices_; }

    // Attaches an attribute mesh per instance, in place of any earlier one of the same name.
    void attach_instanced(std::shared_ptr<AttributeMesh> attribute);
    const std::map<std::string, std::shared_ptr<AttributeMesh>>& attached() const { return attached_; }

    // Uploads `vertices` (vertex_count of them, or the first `uploaded` when fewer: the indices
    // drawn must stay below it) and draws the first `count` indices (or vertices without
    // indices) `instances` times with the bound shader. Needs a GL context.
    void draw(const Vertex* vertices, std::size_t count, int instances = 1, std::size_t uploaded = SIZE_MAX);

private:
    std::size_t vertex_count_;
    std::vector<std::uint32_t> indices_;
    std::map<std::string, std::shared_ptr<AttributeMesh>> attached_;
    unsigned vao_ = 0, vbo_ = 0, ebo_ = 0;
    std::vector<int> instance_locations_;  // enabled on the vertex array
};

}  // namespace qv::platform
