/*
 * Finds a pack by its id, reads it from its folder and wraps it for the script runtime and the
 * sound service. A request goes to the installed source; the one made by folder_source compares
 * the id built from each pack.json with the one asked for, then has load read levels, styles,
 * music and, recursively, the dependencies. Ids are the link between all steps, so every place
 * that builds one must fill in the same defaults first. load fills neither sounds nor shaders, so
 * lookups of those in such a pack give null.
 */
#include "compat/game21/full_pack.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "audio/audio.hpp"
#include "compat/game21/style_data.hpp"
#include "compat/json_parser.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game21::full_pack {

using platform::Value;

namespace {

// Shares ownership of the pack, so the pack lives as long as the view. Pointers from dependency
// belong to this view and end with it.
class ScriptView : public lua_runtime::RunningPack {
public:
    explicit ScriptView(Ptr pack) : pack_(std::move(pack)) {
        // Builds the views of the whole dependency tree at once. This ends because load leaves out
        // a dependency that is already being loaded further up.
        for (const auto& [id, dep] : pack_->dependencies) deps_.emplace(id, std::make_unique<ScriptView>(dep));
    }
    std::string id() const override { return pack_->id; }
    std::string folder() const override { return pack_->folder; }
    std::string real_folder() const override { return pack_->real_folder; }
    const RunningPack* dependency(const std::string& dependency_id) const override {
        auto it = deps_.find(dependency_id);
        return it == deps_.end() ? nullptr : it->second.get();
    }
    std::shared_ptr<lua_runtime::shaders::ScriptShader> shader(const std::string& file_name) const override {
        auto it = pack_->shaders.find(file_name);
        return it == pack_->shaders.end() ? nullptr : it->second;
    }

private:
    Ptr pack_;
    std::map<std::string, std::unique_ptr<ScriptView>> deps_;
};

// The id is returned by reference into the pack, which pack_ keeps alive.
class SoundView : public sound::Pack {
public:
    explicit SoundView(Ptr pack) : pack_(std::move(pack)) {}
    const std::string& id() const override { return pack_->id; }
    int version() const override { return 21; }
    audio::SoundDataPtr sound(const std::string& file_name) const override {
        auto it = pack_->sounds.find(file_name);
        return it == pack_->sounds.end() ? nullptr : it->second;
    }

private:
    Ptr pack_;
};

struct State {
    Source source;
};

State& state() { return qv::local<State>(); }

using log::text_of;

Value parse_file(const std::string& path) {
    auto text = platform::fs::try_read(path);
    // A file that can't be read gives nil, which callers must tell from a table.
    if (!text) return {};
    return json_parser::parse(*text);
}

// Copies every key under its snake-case form too ("musicId" -> "music_id"), then the defaults.
Value level_record(Value v) {
    // An unreadable level still gives a record, made of defaults alone and so filed under
    // "nullId".
    if (!v.is_table()) v = Value::table();
    auto& t = v.as_table();
    // Collected first and set after the loop, since adding keys to the table while walking its
    // hash could upset the iteration.
    std::vector<std::pair<std::string, Value>> copies;
    for (const auto& [k, val] : t.hash) {
        if (!k.is_string()) continue;
        const std::string& key = k.as_string();
        std::string snake;
        for (std::size_t i = 0; i < key.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(key[i]);
            // An underscore goes only between a lower-case letter and a capital, so a run of
            // capitals stays together: "styleID" becomes "style_id".
            if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(key[i - 1]))) snake += '_';
            snake += static_cast<char>(std::tolower(c));
        }
        // "difficultyMultipliers" is "difficulty_multipliers" by now and ends up as
        // "difficulty_mults".
        for (auto at = snake.find("multipliers"); at != std::string::npos; at = snake.find("multipliers"))
            snake.replace(at, 11, "mults");
        copies.emplace_back(snake, val);
    }
    for (auto& [k, val] : copies) t.set(Value(k), val);
    auto fallback = [&](const char* key, Value d) {
        // Only nil is replaced, so an explicit false for "selectable" stays. This must follow the
        // copying, or a default would hide a value given in camel case.
        if (t.get(Value(key)).is_nil()) t.set(Value(key), std::move(d));
    };
    fallback("id", "nullId");
    fallback("name", "nullName");
    fallback("description", "");
    fallback("author", "");
    fallback("menu_priority", 0.0);
    fallback("selectable", true);
    fallback("music_id", "nullMusicId");
    fallback("sound_id", "nullSoundId");
    fallback("style_id", "nullStyleId");
    fallback("lua_file", "nullLuaPath");
    return v;
}

music::MusicPtr music_record(const Value& v, const std::string& folder) {
    auto m = std::make_shared<music::MusicRecord>();
    const Value& segments = v.get("segments");
    if (segments.is_table()) {
        // An entry that is no table still adds a segment with default values, which keeps segment
        // positions equal to those in the file.
        for (const auto& s : segments.as_table().array) {
            music::Segment seg;
            if (s.is_table()) {
                if (s.get("time").is_number()) seg.time = s.get("time").as_number();
                if (s.get("beat_pulse_delay_offset").is_number())
                    seg.beat_pulse_delay_offset = s.get("beat_pulse_delay_offset").as_number();
            }
            m->segments.push_back(seg);
        }
    }
    // The audio file is found by the record's id, not by the name of its JSON file. Without the
    // file, or when headless, file_path stays unset and the record is still usable for its
    // segments.
    std::string path = folder + "Music/" + text_of(v.get("id")) + ".ogg";
    if (!audio::headless() && platform::fs::is_file(path)) m->file_path = path;
    return m;
}

bool ends_with(const std::string& s, const std::string& e) {
    // The size test comes first, as the subtraction would wrap for a shorter string.
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// `loading` is the chain of version-less ids from the first pack down to the one whose
// dependencies are being read. It is shared by the recursive calls and guards against circular
// dependencies.
std::shared_ptr<FullPack> load(const std::string& folder, const std::vector<std::string>& registry,
                               std::vector<std::string>& loading) {
    Value info = parse_file(folder + "pack.json");
    if (!info.is_table()) throw std::runtime_error("pack.json missing or invalid in '" + folder + "'");
    auto pack = std::make_shared<FullPack>();
    auto fallback = [&](const char* key, Value d) {
        if (info.get(Value(key)).is_nil()) info.set(Value(key), std::move(d));
    };
    fallback("name", "unkown name");
    fallback("author", "unkown author");
    fallback("description", "no description");
    fallback("version", 0.0);
    fallback("priority", 100.0);
    fallback("disambiguator", "no disambiguator");
    // Must follow the defaults: the registry search below and folder_source fill in the same texts
    // letter for letter, and a pack lacking a name or author is found only while they agree.
    pack->id = build_pack_id(info, true);
    info.set(Value("id"), pack->id);
    pack->info = info;
    pack->folder = folder;
    pack->real_folder = native_folder(folder);
    for (const auto& name : platform::fs::list(folder + "Levels")) {
        if (!ends_with(name, ".json")) continue;
        Value level = level_record(parse_file(folder + "Levels/" + name));
        // When two files carry the same id, the one listed later replaces the earlier.
        pack->levels[text_of(level.get("id"))] = level;
    }
    for (const auto& name : platform::fs::list(folder + "Styles")) {
        if (!ends_with(name, ".json")) continue;
        Value s = parse_file(folder + "Styles/" + name);
        auto record = std::make_shared<style_data::StyleData>(style_data::from_value(s));
        pack->styles[text_of(s.get("id"))] = record;
    }
    for (const auto& name : platform::fs::list(folder + "Music")) {
        if (!ends_with(name, ".json")) continue;
        Value m = parse_file(folder + "Music/" + name);
        pack->music[text_of(m.get("id"))] = music_record(m, folder);
    }

    const Value& deps = info.get("dependencies");
    if (deps.is_table()) {
        loading.push_back(build_pack_id(info, false));
        for (const auto& d : deps.as_table().array) {
            if (!d.is_table()) continue;
            std::string dep_id = build_pack_id(d, false);
            // If A needs B and B needs A, the chain is A, B when B's list is read, so A is skipped
            // and B's record has no entry for it.
            if (dep_id == loading.front() || std::find(loading.begin(), loading.end(), dep_id) != loading.end())
                continue;
            for (const auto& other : registry) {
                Value other_info = parse_file(other + "pack.json");
                if (!other_info.is_table()) continue;
                if (other_info.get("name").is_nil()) other_info.set(Value("name"), "unkown name");
                if (other_info.get("author").is_nil()) other_info.set(Value("author"), "unkown author");
                if (other_info.get("disambiguator").is_nil())
                    other_info.set(Value("disambiguator"), "no disambiguator");
                // Compared without version, so several folders can match; each is loaded and the
                // last in registry order stays. A dependency without a match is left out silently.
                if (build_pack_id(other_info, false) != dep_id) continue;
                pack->dependencies[dep_id] = load(other, registry, loading);
            }
        }
        // Only the current chain counts, so a pack needed by two siblings is loaded for both.
        loading.pop_back();
    }
    return pack;
}

}  // namespace

std::string native_folder(const std::string& folder) {
    if (auto file = platform::fs::native_path(folder + "pack.json")) {
        // Cuts the file name with its slash: "/packs/a/pack.json" gives "/packs/a", without the
        // final slash that `folder` has. If neither lookup succeeds the result is empty.
        return file->substr(0, file->size() - std::string_view("/pack.json").size());
    }
    return platform::fs::real_directory(folder + "pack.json").value_or(std::string());
}

// Null means the program has no such uniform. Otherwise the pointer leads into compiled_ and holds
// as long as this shader.
const std::string* PackShader::uniform_type(const std::string& name) const {
    auto it = compiled_.uniforms.find(name);
    return it == compiled_.uniforms.end() ? nullptr : &it->second;
}

void PackShader::send(lua_runtime::shaders::Variant variant, const std::string& name,
                      const lua_runtime::shaders::UniformValue& value) {
    // A later value for the same name replaces the waiting one. The variant is the array index, so
    // it must stay within 0 to 2.
    values_[static_cast<int>(variant)][name] = value;
}

std::shared_ptr<const lua_runtime::RunningPack> running_pack(Ptr pack) {
    return pack ? std::make_shared<ScriptView>(std::move(pack)) : nullptr;
}

std::shared_ptr<const sound::Pack> sound_pack(Ptr pack) {
    return pack ? std::make_shared<SoundView>(std::move(pack)) : nullptr;
}

std::string build_pack_id(const Value& info, bool include_version) {
    std::string id = text_of(info.get("disambiguator")) + "_" + text_of(info.get("author")) + "_" +
                     text_of(info.get("name"));
    // The version is floored, so 1.7 and 1.2 give the same id. A version that is no number adds
    // nothing, even when asked for.
    if (include_version && info.get("version").is_number())
        id += "_" + log::format_number(std::floor(info.get("version").as_number()));
    for (char& c : id) {
        if (c == ' ') c = '_';
    }
    return id;
}

void set_source(Source source) { state().source = std::move(source); }
bool has_source() { return static_cast<bool>(state().source); }

async::promise request(const std::string& pack_id) {
    if (state().source) return state().source(pack_id);
    // Without a source this throws at once instead of returning a promise.
    throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
}

std::shared_ptr<FullPack> load_folder(const std::string& folder, const std::vector<std::string>& registry) {
    std::vector<std::string> loading;
    return load(folder, registry, loading);
}

Source folder_source(const std::string& packs_folder) {
    // Held by shared pointer so that copies of the source use one cache. Loaded packs stay in it,
    // and later changes to their files go unnoticed.
    auto cache = std::make_shared<std::map<std::string, std::shared_ptr<FullPack>>>();
    return [packs_folder, cache](const std::string& pack_id) {
        return async::promise([&](auto resolve, auto) {
            if (auto it = cache->find(pack_id); it != cache->end()) {
                resolve({Value(platform::Value::HandlePtr(it->second))});
                return;
            }
            std::vector<std::string> folders;
            for (const auto& name : platform::fs::list(packs_folder)) {
                std::string f = packs_folder + name + "/";
                if (platform::fs::is_file(f + "pack.json")) folders.push_back(f);
            }
            for (const auto& f : folders) {
                Value info = parse_file(f + "pack.json");
                if (!info.is_table()) continue;
                if (info.get("name").is_nil()) info.set(Value("name"), "unkown name");
                if (info.get("author").is_nil()) info.set(Value("author"), "unkown author");
                if (info.get("disambiguator").is_nil()) info.set(Value("disambiguator"), "no disambiguator");
                if (info.get("version").is_nil()) info.set(Value("version"), 0.0);
                if (build_pack_id(info, true) != pack_id) continue;
                std::shared_ptr<FullPack> pack;
                // All pack folders found serve as the registry for dependencies.
                pack = load_folder(f, folders);
                (*cache)[pack_id] = pack;
                resolve({Value(platform::Value::HandlePtr(pack))});
                return;
            }
            // Failures are not cached, so the next request for this id scans the folders again.
            throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
        });
    };
}

}  // namespace qv::compat::game21::full_pack
