// The games' built-in sounds under the names the legacy games and their level scripts use, and
// the table of 2.1 level validators (the text keys of the 2.1 leaderboards).
//
//     compat.sound                  (sound name) -> decoded sound of "assets/audio/", or nil
//     compat.all_game_sounds        ()           -> name -> decoded sound; requested as "game_sounds"
//     compat.steam_level_validators ()           -> {list, set, to_id}; requested as
//                                                   "steam_level_validators"
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system::loaders::compat {

using platform::Value;

inline constexpr const char* game_sounds_key = "game_sounds";
inline constexpr const char* validators_key = "steam_level_validators";
inline constexpr const char* audio_folder = "assets/audio/";

// Legacy sound name -> built-in file ("beep.ogg" -> "click.ogg", ...).
const std::map<std::string, std::string>& sound_mapping();
// The built-in file a sound name stands for: the mapped file for a legacy name, else the name.
std::string resolve_sound_name(const std::string& name);

// The validator of a level: pack id, "_", level id, "_m_", the multiplier written %.14g.
std::string level_validator(const std::string& pack_id, const std::string& level_id, double difficulty_mult);

struct ValidatorTarget {
    std::string pack;
    std::string level;
    double difficulty_mult = 1;
};
// The validator table's value as records: every validator in order, and the map back to its level
// (of two equal texts the later wins).
struct Validators {
    std::vector<std::string> list;
    std::map<std::string, ValidatorTarget> to_id;
    static Validators from_value(const Value& v);
};

// Registers the three loaders.
void register_loaders();

}  // namespace qv::asset_system::loaders::compat
