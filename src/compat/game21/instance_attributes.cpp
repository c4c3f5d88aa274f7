/*
 * Flattens rows of per-instance numbers into one float array and hands it to an attribute mesh
 * kept by name, which is refilled in place while entry count, location and format stay the same.
 */
#include "compat/game21/instance_attributes.hpp"

#include <algorithm>
#include <stdexcept>

namespace qv::compat::game21::instance_attributes {

void InstanceAttributes::set(platform::Mesh& mesh, const std::string& name, const std::string& format, int location,
                             const std::vector<std::vector<double>>& values) {
    const platform::AttributeFormat f = platform::parse_attribute_format(format);
    const auto n = static_cast<std::size_t>(platform::component_count(f));
    scratch_.clear();
    for (const auto& entry : values) {
        // Thrown before any mesh is touched, so a short entry leaves the old attribute as it was.
        // Extra numbers are ignored: {1, 2, 3} under "floatvec2" gives 1, 2.
        if (entry.size() < n) throw std::invalid_argument("Instance attribute '" + name + "' needs " + std::to_string(n) + " numbers per instance");
        for (std::size_t i = 0; i < n; ++i) scratch_.push_back(static_cast<float>(entry[i]));
    }
    auto it = meshes_.find(name);
    if (it == meshes_.end() || it->second->vertex_count() != values.size() || it->second->location() != location ||
        it->second->format() != f) {
        auto attr = std::make_shared<platform::AttributeMesh>(name, f, location, scratch_);
        meshes_[name] = attr;
        mesh.attach_instanced(attr);
    } else {
        it->second->set_values(scratch_);
    }
}

void InstanceAttributes::attach_all(platform::Mesh& mesh) const {
    for (const auto& [name, attr] : meshes_) mesh.attach_instanced(attr);
}

int InstanceAttributes::limit(int instances) const {
    // With attributes of 10 and 6 entries, a request for 8 instances gives 6.
    for (const auto& [name, attr] : meshes_) instances = std::min<int>(instances, static_cast<int>(attr->vertex_count()));
    return instances;
}

}  // namespace qv::compat::game21::instance_attributes
