// The pack register: every playable pack of every version with its levels, built by five loaders
// in the index thread on top of the legacy pack loaders (asset_system/loaders/pack/compat).
//
//     pack.load_register  ()                     -> list of PackRecord; mirrored under register_key
//     pack.preload_packs  (version)              -> preloaded packs of "packs<version>", listing order
//     pack.pack_register  (folder name, version) -> PackRecord, or nil when a 2.1 dependency is missing
//     pack.level_register (folder name, version) -> list of LevelRecord in menu order
//     pack.load_id_map    ()                     -> version -> pack id -> preloaded pack
//
// A pack that cannot be read (a field of the wrong type, a dependency record that names no
// pack) is left out of the register with a log line; the others load.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system::loaders::pack {

using platform::Value;

inline constexpr const char* register_key = "pack_level_data";

struct LevelRecord {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    struct Options {
        std::vector<double> difficulty_mult;  // ascending, always holding 1
    } options;

    Value to_value() const;
    static LevelRecord from_value(const Value& v);
};

struct PackRecord {
    std::string id;
    std::string name;
    std::string folder_name;
    double game_version = 0;
    std::vector<std::string> dependency_ids;
    std::vector<LevelRecord> levels;
    std::size_t level_count = 0;

    Value to_value() const;
    static PackRecord from_value(const Value& v);
};

// The register's value (a list of PackRecord tables) as records; entries that are no table are
// skipped.
std::vector<PackRecord> register_from_value(const Value& v);

// The version of a root item named "packs" followed by a number written plainly ("packs21" ->
// 21); none for any other name.
std::optional<double> version_of_folder(const std::string& name);

// Registers the five loaders.
void register_loaders();

}  // namespace qv::asset_system::loaders::pack
