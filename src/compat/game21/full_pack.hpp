// What a 2.1 game needs of a loaded pack: its id and folders, its levels, styles, music, sounds,
// compiled shaders and loaded dependency packs. The game gets it through the thread's pack
// source (the asset system's full pack, asset_system::loaders::pack::full_pack21, where the
// program installs it); `load_folder` reads one straight from a folder of the virtual file
// system, for headless runs and tests.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async.hpp"
#include "audio/object.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "compat/game21/shader_compat.hpp"
#include "compat/game21/style.hpp"
#include "compat/music.hpp"
#include "compat/sound.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21::full_pack {

struct FullPack : platform::Handle {
    std::string id;            // with version
    std::string folder;        // in the virtual file system, ending in "/"
    std::string real_folder;   // native folder holding "pack.json"
    platform::Value info;      // the pack's information record
    std::map<std::string, platform::Value> levels;  // level id -> level record (snake-case keys)
    std::map<std::string, style::Record> styles;
    std::map<std::string, music::MusicPtr> music;
    std::map<std::string, audio::SoundDataPtr> sounds;  // file name with ".ogg"
    std::map<std::string, std::shared_ptr<lua_runtime::shaders::ScriptShader>> shaders;  // with ".frag"
    // Dependency id (disambiguator, author, name; blanks as "_") -> that pack.
    std::map<std::string, std::shared_ptr<const FullPack>> dependencies;

    std::string_view type_name() const override { return "FullPack21"; }
};
using Ptr = std::shared_ptr<const FullPack>;

// The pack as the script runtime and the sound service see it.
std::shared_ptr<const lua_runtime::RunningPack> running_pack(Ptr pack);
std::shared_ptr<const sound::Pack> sound_pack(Ptr pack);

// The pack id of a 2.1 pack information record: disambiguator, author and name joined with "_"
// (then "_" and the whole version when asked and present), blanks as "_".
std::string build_pack_id(const platform::Value& info, bool include_version);

// Resolves with the full pack of a pack id, as a handle Value (or throws or rejects with the error text).
using Source = std::function<async::promise(const std::string& pack_id)>;
// The calling thread's source; without one every pack id is unknown.
void set_source(Source source);
bool has_source();
async::promise request(const std::string& pack_id);

// Reads the pack in `folder` (virtual, ending in "/"), levels, styles and music records;
// `registry` gives the other pack folders its dependencies are looked up in. Throws
// std::runtime_error when the folder has no "pack.json".
std::shared_ptr<FullPack> load_folder(const std::string& folder, const std::vector<std::string>& registry = {});
// A source over every pack folder below `packs_folder` (virtual), read on first request.
Source folder_source(const std::string& packs_folder);
// The native folder of a pack folder of the virtual file system (the archive it is read from
// when it lies in one).
std::string native_folder(const std::string& folder);

// A compiled pack shader as the script interface sends uniforms to it: the values wait, per
// variant, for the drawing code that uses the program.
class PackShader : public lua_runtime::shaders::ScriptShader {
public:
    explicit PackShader(shader_compat::CompiledShader compiled) : compiled_(std::move(compiled)) {}
    const std::string* uniform_type(const std::string& name) const override;
    void send(lua_runtime::shaders::Variant variant, const std::string& name,
              const lua_runtime::shaders::UniformValue& value) override;
    std::shared_ptr<const void> plain_variant() const override { return compiled_.shader; }

    const shader_compat::CompiledShader& compiled() const { return compiled_; }
    const std::map<std::string, lua_runtime::shaders::UniformValue>& values(lua_runtime::shaders::Variant v) const {
        return values_[static_cast<int>(v)];
    }

private:
    shader_compat::CompiledShader compiled_;
    std::array<std::map<std::string, lua_runtime::shaders::UniformValue>, 3> values_;
};

}  // namespace qv::compat::game21::full_pack
