// The loaders that read the packs of the three legacy versions (1.92, 2.0, 2.1) from the virtual
// file system for the asset index: a pack's information, its levels, music descriptions,
// styles, event lists (1.92), fragment shaders (2.1) and sounds, and the whole pack a game needs
// to start. They run in the index thread, call each other only through `local_request` (so
// every result is cached and every dependency recorded) and watch every file and folder they
// read. Files that 1.92 and 2.0 level scripts left in their persistent data are laid over the
// pack's own files.
//
// Loaders (name: arguments -> value). `path_or_content, is_content` is a virtual path and false,
// or a file's contents and true.
//
//     pack.compat.text_file      (path_or_content, is_content)              -> text
//     pack.compat.json_file      (path_or_content, is_content, file name)   -> parsed value or {}
//     pack.compat.sound_data     (path_or_content, is_content)              -> sound data; nil headless
//     pack.compat.virtual_folder (folder name)                              -> overlay of the folder
//     pack.compat.info           (folder name, version)                     -> PackInfo
//     pack.compat.level_data     (path_or_content, is_content)              -> LevelData
//     pack.compat.level_datas    (folder name, version)                     -> LevelData list, menu order
//     pack.compat.preload_pack   (folder name, version)                     -> {info, levels = id -> LevelData}
//     pack.compat.load_dependency_map21 ()                                  -> 2.1 id without version -> preloaded pack
//     pack.compat.load_file_list (sub-folder, ending, loader, list key, version, folder name, result key)
//     pack.compat.music          (path_or_content, is_content, file name, version, folder name) -> MusicData
//     pack.compat.shader         (path_or_content, is_content, file name)   -> compiled shader or nil
//     pack.compat.event_list     (path_or_content, is_content, file name)   -> event file, defaults applied
//     pack.compat.full_load      (version, pack id)                         -> FullPack, mirrored under
//                                                                              full_pack_key(version, id)
//
// Values are plain tables (they cross threads through the mirrors); the typed views below read
// them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/game21/shader_compat.hpp"
#include "compat/game21/style_data.hpp"
#include "compat/music.hpp"
#include "compat/sound.hpp"
#include "platform/value.hpp"

namespace qv::asset_system::loaders::pack::compat {

using platform::Value;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers every pack.compat.* loader and the main-thread operation "compile_pack_shader".
void register_loaders();

// The pack folder of a version ("packs21") and a pack's path in it ("packs21/<folder>/").
std::string version_folder(double version);
std::string pack_path(double version, const std::string& folder_name);
// The mirror key of a full pack: "<version>_<pack id>" ("21_<id>", "192_<folder>").
std::string full_pack_key(double version, const std::string& pack_id);
// The channel (and resource) of a pack's persistent data: "persistent_data:" + pack id.
std::string persistent_data_resource(const std::string& pack_id);

// Logs "Leaving out the pack at <path>: <reason>" and gives nil: a pack whose files hold a value
// of the wrong type is not loaded (and is read again at the next request), the others are.
Value leave_out(const std::string& path, const std::string& reason);

// The 2.1 pack id of a record with `disambiguator`, `author`, `name` and (optionally)
// `version`: the three joined with "_", then "_" and the version rounded down when wanted and
// present; every blank becomes "_". Throws Error when one of the three is missing or not text
// (numbers count as text, written %.14g).
std::string build_pack_id21(const Value& record, bool include_version);

// True when the main thread runs without a window (args::main_headless).
bool main_is_headless();

// A level file's key with its snake-case twin's name: "menuPriority" -> "menu_priority",
// "difficulty_multipliers" -> "difficulty_mults", "3D_depth" -> "3d_depth".
std::string snake_case_key(const std::string& key);

// The defaults, snake-case copies and difficulty list of a parsed level file (a table; changed
// in place).
void apply_level_defaults(Value& level);
// The event defaults applied to every record of an event list (changed in place).
void apply_event_defaults(Value& events);

// ---------------------------------------------------------------------------------------------
// Typed views for the games.

// A pack's music description as the music service plays it; `data` is the whole record.
struct MusicData : ::qv::compat::music::MusicRecord {
    Value id;
    Value data;
};
std::shared_ptr<MusicData> music_data_from_value(const Value& record);

// A compiled pack shader as it travels in a FullPack: the table {uniforms = name -> type,
// shader, instance_shader, text_shader} (the programs as handles).
Value shader_to_value(const ::qv::compat::game21::shader_compat::CompiledShader& shader);
std::optional<::qv::compat::game21::shader_compat::CompiledShader> shader_from_value(const Value& v);

// A read-only view of a FullPack value (`info`, `levels`, `music`, `styles`, `sounds`, and
// `dependencies` (2.1), `shaders` (2.1 with a window), `events` (1.92)).
class FullPack : public ::qv::compat::sound::Pack {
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
    std::optional<::qv::compat::game21::style_data::StyleData> style21(const Value& id) const;
    // Event file id -> its event list (1.92).
    const Value& events(const Value& id) const;
    // File name (with ".frag") -> compiled shader (2.1, with a window only).
    std::optional<::qv::compat::game21::shader_compat::CompiledShader> shader(const std::string& file_name) const;
    // 2.1: the dependency's FullPack by its pack id without version; none when absent.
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

}  // namespace qv::asset_system::loaders::pack::compat
