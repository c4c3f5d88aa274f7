// The per-instance attributes of a vertex batch: one attribute mesh per name, attached to the
// batch's mesh per instance and attached again whenever the batch makes its mesh anew.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mesh.hpp"

namespace qv::compat::game21::instance_attributes {

class InstanceAttributes {
public:
    // One entry per instance, each with the numbers of the format ("floatvec2": two,
    // "floatvec4": four). A new attribute mesh is made when there is none of that name or the
    // count of entries changed; otherwise its values are replaced.
    void set(platform::Mesh& mesh, const std::string& name, const std::string& format, int location,
             const std::vector<std::vector<double>>& values);
    void attach_all(platform::Mesh& mesh) const;
    // How many instances a draw may ask for: the fewest entries of any attribute (no limit
    // without attributes), so a draw never reads past an attribute's values.
    int limit(int instances) const;
    const std::map<std::string, std::shared_ptr<platform::AttributeMesh>>& meshes() const { return meshes_; }

private:
    std::map<std::string, std::shared_ptr<platform::AttributeMesh>> meshes_;
    std::vector<float> scratch_;
};

}  // namespace qv::compat::game21::instance_attributes
