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
// Values are plain tables (they cross threads through the mirrors) in the format of
// compat/pack_data, whose typed views the games read them with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/pack_data.hpp"
#include "platform/value.hpp"

namespace qv::asset_system::loaders::pack::compat {

using platform::Value;

// The pack format's names, as the loaders and their callers use them.
using ::qv::compat::pack_data::apply_event_defaults;
using ::qv::compat::pack_data::apply_level_defaults;
using ::qv::compat::pack_data::Error;
using ::qv::compat::pack_data::full_pack_key;
using ::qv::compat::pack_data::FullPack;
using ::qv::compat::pack_data::music_data_from_value;
using ::qv::compat::pack_data::MusicData;
using ::qv::compat::pack_data::pack_path;
using ::qv::compat::pack_data::shader_from_value;
using ::qv::compat::pack_data::shader_to_value;
using ::qv::compat::pack_data::snake_case_key;
using ::qv::compat::pack_data::version_folder;

// Registers every pack.compat.* loader and the main-thread operation "compile_pack_shader".
void register_loaders();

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

}  // namespace qv::asset_system::loaders::pack::compat
