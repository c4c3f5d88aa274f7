/*
 * Keeps mesh data in ordinary memory and creates the GL objects for it when a mesh is first drawn.
 * Mesh::draw() uploads the caller's vertices, asks each attached AttributeMesh for its buffer,
 * which uploads changed values, and issues one instanced draw call. The destructors hand the GL
 * names to gpu_release instead of deleting them directly.
 */
#include "platform/mesh.hpp"

#include "platform/gpu_release.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>

namespace qv::platform {

// Each quad's indices start at four times its number: two quads give 0 1 2 0 2 3, then 4 5 6 4 6
// 7.
std::vector<std::uint32_t> quad_indices(std::size_t quads) {
    std::vector<std::uint32_t> indices;
    indices.reserve(quads * 6);
    for (std::uint32_t q = 0; q < quads; ++q)
        for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(q * 4 + k);
    return indices;
}

AttributeFormat parse_attribute_format(const std::string& name) {
    if (name == "floatvec2") return AttributeFormat::floatvec2;
    if (name == "floatvec4") return AttributeFormat::floatvec4;
    throw std::invalid_argument("Unknown vertex attribute format '" + name + "'");
}

int component_count(AttributeFormat f) { return f == AttributeFormat::floatvec2 ? 2 : 4; }

AttributeMesh::AttributeMesh(std::string name, AttributeFormat format, int location, std::vector<float> values)
    : name_(std::move(name)), format_(format), location_(location), values_(std::move(values)) {
    // Only whole instances are accepted: as floatvec4, 8 floats are two instances and 6 are
    // refused.
    if (values_.size() % component_count(format_) != 0) throw std::invalid_argument("Attribute values do not fit the format");
    if (location_ < 0 || location_ > 15) throw std::invalid_argument("Invalid attribute location");
}

AttributeMesh::~AttributeMesh() {
    if (!buffer_) return;
    GLuint b = buffer_;
    gpu_release::release([b] { glDeleteBuffers(1, &b); });
}

// Changes only the copy in memory and marks it; the upload waits for gl_buffer(), so this needs no
// GL context.
void AttributeMesh::set_values(const std::vector<float>& values) {
    if (values.size() != values_.size()) throw std::invalid_argument("Attribute values must keep their count");
    std::copy(values.begin(), values.end(), values_.begin());
    dirty_ = true;
}

// dirty_ starts true, so the first call fills the new buffer. The buffer is left bound only if
// something was uploaded, so callers must bind the result themselves.
unsigned AttributeMesh::gl_buffer() {
    if (!buffer_) glGenBuffers(1, &buffer_);
    if (dirty_) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(values_.size() * sizeof(float)), values_.data(),
                     GL_STREAM_DRAW);
        dirty_ = false;
    }
    return buffer_;
}

Mesh::Mesh(std::size_t vertex_count, std::vector<std::uint32_t> indices)
    : vertex_count_(vertex_count), indices_(std::move(indices)) {}

Mesh::~Mesh() {
    // A mesh that was never drawn owns no GL objects and queues nothing.
    if (!vao_ && !vbo_ && !ebo_) return;
    GLuint vao = vao_, vbo = vbo_, ebo = ebo_;
    gpu_release::release([vao, vbo, ebo] {
        if (vao) glDeleteVertexArrays(1, &vao);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (ebo) glDeleteBuffers(1, &ebo);
    });
}

void Mesh::attach_instanced(std::shared_ptr<AttributeMesh> attribute) {
    // A null attribute is ignored and does not detach an earlier one.
    if (!attribute) return;
    const std::string name = attribute->name();
    attached_[name] = std::move(attribute);
}

void Mesh::draw(const Vertex* vertices, std::size_t count, int instances, std::size_t uploaded) {
    if (count == 0 || instances <= 0) return;
    // The vertex array remembers these settings, so they are made once. glVertexAttribPointer
    // records the buffer bound at that moment, so vbo_ must be bound before it; later uploads give
    // that same buffer new storage and the pointers stay valid.
    if (!vao_) {
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        const auto stride = static_cast<GLsizei>(sizeof(Vertex));
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, x)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, r)));
        if (!indices_.empty()) {
            glGenBuffers(1, &ebo_);
            // The index buffer binding is part of the vertex array, so it must happen while vao_
            // is bound; later draws then find it by themselves.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(std::uint32_t)),
                         indices_.data(), GL_STATIC_DRAW);
        }
    }
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The list every time (orphaning the old storage). Only what is drawn: a mesh sized for the
    // longest text would copy all of it for every short one.
    uploaded = std::min(uploaded, vertex_count_);
    // The default SIZE_MAX has become vertex_count_ here, so `vertices` must hold that many. With
    // `uploaded` 12, only 12 * 32 = 384 bytes are copied.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uploaded * sizeof(Vertex)), vertices, GL_STREAM_DRAW);

    // An attribute may have been replaced by one at another location since the last draw; its old
    // location would otherwise stay enabled and keep reading the old buffer.
    for (int loc : instance_locations_) glDisableVertexAttribArray(static_cast<GLuint>(loc));
    instance_locations_.clear();
    for (auto& [name, attr] : attached_) {
        const auto loc = static_cast<GLuint>(attr->location());
        glBindBuffer(GL_ARRAY_BUFFER, attr->gl_buffer());
        glEnableVertexAttribArray(loc);
        glVertexAttribPointer(loc, component_count(attr->format()), GL_FLOAT, GL_FALSE, 0, nullptr);
        // A divisor of 1 advances the attribute once per instance, not per vertex, so it needs a
        // value for each instance drawn.
        glVertexAttribDivisor(loc, 1);
        instance_locations_.push_back(attr->location());
    }

    if (!indices_.empty()) {
        count = std::min(count, indices_.size());
        glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr, instances);
    } else {
        // Without indices the limit is what was uploaded, not vertex_count_, as the buffer holds
        // nothing beyond it.
        count = std::min(count, uploaded);
        glDrawArraysInstanced(GL_TRIANGLES, 0, static_cast<GLsizei>(count), instances);
    }
    // Unbinding keeps later index buffer or attribute calls elsewhere from altering this mesh's
    // vertex array.
    glBindVertexArray(0);
}

}  // namespace qv::platform
