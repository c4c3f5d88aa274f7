// One recorded attempt and its file formats: versions 1 and 2 are read, version 2 is written
// (one zlib stream), version 0 (the legacy 2.1 layout) is read through replay/game21.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/value.hpp"

namespace qv::replay {

using platform::Value;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A replay file never inflates to more than this; larger streams are refused while inflating.
inline constexpr std::size_t max_inflated_size = 64u << 20;

struct Change {
    std::uint32_t key_index;  // 1-based position in data.keys
    bool state;               // true = pressed
};

class Replay {
public:
    // "seeds", "keys", "input_times" (lists), "config", "level_settings" (maps) and, for 1.92
    // and 2.0 attempts, "persistent_data".
    Value data;
    // Tick -> the changes recorded at that tick, in recorded order. Tick 0 holds reads before
    // the first tick.
    std::map<std::uint64_t, std::vector<Change>> input_data;
    // Bookkeeping of record_input only; empty after decoding.
    std::unordered_map<std::string, std::uint32_t> key_index_map;
    int game_version = 0;
    bool first_play = false;
    std::string player_name;
    std::string pack_id;
    std::string level_id;
    double score = 0;
    std::uint64_t input_tick_length = 0;

    Replay();
    // Reads a native path, else a path of the save directory's file system.
    static Replay from_file(const std::string& path);
    static Replay new_from_data(std::string_view compressed);

    // (key name, state) of each change recorded at that tick, in order.
    std::vector<std::pair<std::string, bool>> get_key_state_changes(std::uint64_t tick) const;

    // Stores the tables themselves (shared), not copies.
    void set_game_data(int game_version, Value config, bool first_play, std::string player_name,
                       std::string pack_id, std::string level_id, Value level_settings);
    void record_input(const std::string& key, bool state, std::uint64_t tick);
    void record_seed(Value seed);

    // The uncompressed format-2 bytes; rebuilds data.input_times.
    std::string encode();
    // encode() compressed at level 9.
    std::string get_compressed();
    struct Hashed {
        std::string hash;        // 64 lower-case hexadecimal digits of the SHA-256 of `compressed`
        std::string compressed;  // exactly the bytes that were hashed
    };
    Hashed get_hash();
    // Writes `compressed`, or a fresh encoding, to a path of the save directory.
    void save(const std::string& path, std::optional<std::string_view> compressed = std::nullopt);

    // Decodes a replay file's contents into this replay.
    void read(std::string_view compressed);
    // Decodes uncompressed bytes of any supported format.
    void read_decompressed(std::string_view bytes);

    // The entries of data.config a playback may apply: the settings of the replay's game version
    // (`version_settings`: name -> current value, as the settings give them for that version)
    // whose stored value has the kind of the current one; binding lists must be lists of
    // {scheme = text, ids = list of texts or numbers}. Sorted by name.
    std::vector<std::pair<std::string, Value>> applicable_config(const Value& version_settings) const;
};

}  // namespace qv::replay
