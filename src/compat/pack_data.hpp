// The value format of a loaded pack as the pack loaders of the asset system write it and the
// games read it: the version folders and mirror keys, the defaults of level files and event
// lists, and read-only views of a full pack, its music and its compiled shaders. Values are
// plain tables (they cross threads through the mirrors).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/game21/shader_compat.hpp"
#include "compat/game21/style_data.hpp"
#include "compat/music.hpp"
#include "compat/sound.hpp"
#include "platform/value.hpp"

namespace qv::compat::pack_data {

using platform::Value;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text as the legacy scripts join it: texts as they are, numbers written %.14g.
bool as_text(const Value& v, std::string& out);
// A number, or a text that reads wholly as one (as the legacy arithmetic coerces it).
std::optional<double> as_number(const Value& v);
// Sets `key` of the table `t` to `v` when it is nil.
void set_default(Value& t, const char* key, Value v);

// The pack folder of a version ("packs21") and a pack's path in it ("packs21/<folder>/").
std::string version_folder(double version);
std::string pack_path(double version, const std::string& folder_name);
// The mirror key of a full pack: "<version>_<pack id>" ("21_<id>", "192_<folder>").
std::string full_pack_key(double version, const std::string& pack_id);

// A level file's key with its snake-case twin's name: "menuPriority" -> "menu_priority",
// "difficulty_multipliers" -> "difficulty_mults", "3D_depth" -> "3d_depth".
std::string snake_case_key(const std::string& key);

// The defaults, snake-case copies and difficulty list of a parsed level file (a table; changed
// in place).
void apply_level_defaults(Value& level);
// The event defaults applied to every record of an event list (changed in place).
void apply_event_defaults(Value& events);

// A pack's music description as the music service plays it; `data` is the whole record.
struct MusicData : music::MusicRecord {
    Value id;
    Value data;
};
std::shared_ptr<MusicData> music_data_from_value(const Value& record);

// A compiled pack shader as it travels in a FullPack: the table {uniforms = name -> type,
// shader, instance_shader, text_shader} (the programs as handles).
Value shader_to_value(const game21::shader_compat::CompiledShader& shader);
std::optional<game21::shader_compat::CompiledShader> shader_from_value(const Value& v);

// A read-only view of a FullPack value (`info`, `levels`, `music`, `styles`, `sounds`, and
// `dependencies` (2.1), `shaders` (2.1 with a window), `events` (1.92)).
class FullPack : public sound::Pack {
public:
    explicit FullPack(Value value);

    const Value& value() const { return value_; }
    const Value& info() const;
    // The pack id: for 2.1 the id with version, otherwise the folder name.
    const std::string& id() const override { return id_; }
    int version() const override { return version_; }
    const std::string& folder_name() const { return folder_name_; }
    const std::string& path() const { return path_; }

    // Level id -> LevelData; nil when absent.
    const Value& level(const Value& id) const;
    // Music id -> MusicData; null when absent.
    std::shared_ptr<MusicData> music(const Value& id) const;
    // Style id -> the style file as parsed (the 1.92 and 2.0 games read these tables).
    const Value& style(const Value& id) const;
    // The 2.1 style record of a style id; none when absent.
    std::optional<game21::style_data::StyleData> style21(const Value& id) const;
    // Event file id -> its event list (1.92).
    const Value& events(const Value& id) const;
    // File name (with ".frag") -> compiled shader (2.1, with a window only).
    std::optional<game21::shader_compat::CompiledShader> shader(const std::string& file_name) const;
    // For a 2.1 pack: the dependency's FullPack by its pack id without version; none when absent.
    std::optional<FullPack> dependency(const std::string& id_without_version) const;
    // File name (with ".ogg") -> decoded sound; null when absent (always, headless).
    platform::sound::SoundDataPtr sound(const std::string& file_name) const override;

private:
    Value value_;
    std::string id_;
    std::string folder_name_;
    std::string path_;
    int version_ = 0;
};

}  // namespace qv::compat::pack_data
