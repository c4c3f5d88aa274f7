// The level select's copy of the pack register: the packs in the order registered, with a map
// from pack id to the newest record of that id. Per thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::game_handler::data {

using platform::Value;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LevelRecord {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    Value options;  // a table
};

struct PackRecord {
    std::string id;
    std::string name;
    std::string folder_name;
    int game_version = 0;
    std::vector<LevelRecord> levels;
    std::size_t level_count = 0;
    std::vector<std::string> dependency_ids;
};

using PackPtr = std::shared_ptr<PackRecord>;

void register_pack(const std::string& id, const std::string& name, const std::string& folder_name, int game_version,
                   std::vector<std::string> dependency_ids = {});
// Absent texts become "[No name]", "[No author]", "[No Description]"; absent options an empty
// table. Throws Error "Attempted to register level for non-existing pack".
void register_level(const std::string& pack_id, const std::string& id, const Value& name, const Value& author,
                    const Value& description, const Value& options);
// Registers each pack record of a register list (tables with the fields of PackRecord) and its
// first `level_count` levels in order. Entries that are no table are skipped.
void import_packs(const Value& register_list);
const std::vector<PackPtr>& get_packs();
// The newest pack of that id, nullptr when there is none.
PackPtr find_pack(const std::string& id);
void clear();

}  // namespace qv::game_handler::data
