/*
 * Brings parsed pack tables into the shape the games read, and wraps them in typed lookups. The
 * two default functions edit a table in place, while the music and shader converters build C++
 * records from one; the two shader converters are inverses, so their key names must stay equal.
 * FullPack checks its value once in the constructor, keeps the identity texts as strings, and
 * sends its lookups by id or file name through one helper that answers nil for a missing table or
 * a nil key. Records are converted anew on each lookup, not cached.
 */
#include "compat/pack_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "log.hpp"

namespace qv::compat::pack_data {

using platform::Table;
namespace shader_compat = game21::shader_compat;
namespace style_data = game21::style_data;

// On false `out` is left as it was; the FullPack constructor ignores the result and so keeps an
// empty string for a field that is neither text nor number.
bool as_text(const Value& v, std::string& out) {
    if (v.is_string()) {
        out = v.as_string();
        return true;
    }
    if (v.is_number()) {
        out = log::format_number(v.as_number());
        return true;
    }
    return false;
}

// The whole text has to be used up, apart from white space at the ends: "1.5 " gives 1.5, while
// "1.5x" stops at the x and gives none.
std::optional<double> as_number(const Value& v) {
    if (v.is_number()) return v.as_number();
    if (v.is_string() && !v.as_string().empty()) {
        const std::string& s = v.as_string();
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
        if (end && *end == '\0' && end != s.c_str()) return d;
    }
    return std::nullopt;
}

// Only nil counts as unset, so a false, 0 or empty text that the file gives is kept.
void set_default(Value& t, const char* key, Value v) {
    if (t.get(Value(key)).is_nil()) t.set(Value(key), std::move(v));
}

std::string version_folder(double version) { return "packs" + log::format_number(version); }

std::string pack_path(double version, const std::string& folder_name) {
    return version_folder(version) + "/" + folder_name + "/";
}

std::string full_pack_key(double version, const std::string& pack_id) {
    return log::format_number(version) + "_" + pack_id;
}

// An underscore goes in only where a small ASCII letter meets a capital. Runs of capitals stay
// together and digits never split: "musicID" gives "music_id", "level2Name" gives "level2name".
std::string snake_case_key(const std::string& key) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::string out;
    out.reserve(key.size() + 4);
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        out += upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower(c) && i + 1 < key.size() && upper(key[i + 1])) out += '_';
    }
    // Done after the split, so "difficultyMultipliers" is already "difficulty_multipliers" and
    // ends as "difficulty_mults". The search resumes behind each replacement.
    const std::string from = "multipliers", to = "mults";
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size())) {
        out.replace(p, from.size(), to);
    }
    return out;
}

// The order matters: twins come before defaults, so a file's "menuPriority" fills "menu_priority"
// before the default 0 could take its place. The difficulty list comes last because it reads the
// twin.
void apply_level_defaults(Value& level) {
    if (!level.is_table()) level = Value::table();
    Table& t = level.as_table();
    // Every key of the file gains its snake-case twin; a twin the file itself spells out keeps
    // the file's value.
    std::vector<std::string> keys;
    // The names are collected first because the second loop adds entries to this same table.
    for (const auto& [k, v] : t.hash) {
        if (k.is_string()) keys.push_back(k.as_string());
    }
    std::set<std::string> own(keys.begin(), keys.end());
    for (const auto& key : keys) {
        std::string twin = snake_case_key(key);
        if (twin == key || own.count(twin)) continue;
        // A deep copy, so that changing a nested table under one name leaves the other name's
        // table alone.
        t.set(Value(twin), t.get(Value(key)).deep_copy());
    }
    set_default(level, "id", Value("nullId"));
    set_default(level, "name", Value("nullName"));
    set_default(level, "description", Value(""));
    set_default(level, "author", Value(""));
    set_default(level, "menu_priority", Value(0));
    set_default(level, "selectable", Value(true));
    set_default(level, "music_id", Value("nullMusicId"));
    set_default(level, "sound_id", Value("nullSoundId"));
    set_default(level, "style_id", Value("nullStyleId"));
    set_default(level, "lua_file", Value("nullLuaPath"));
    // A level without events keeps a nil here; no empty list is made up for it.
    Value events = level.get(Value("events"));
    if (!events.is_nil()) apply_event_defaults(events);

    std::vector<double> mults;
    const Value& given = level.get(Value("difficulty_mults"));
    if (given.is_table()) {
        for (const Value& m : given.as_table().array) {
            // Numeric texts are dropped, not converted. NaN has to go because it has no place in
            // an order and would break the sort below.
            if (m.is_number() && !std::isnan(m.as_number())) mults.push_back(m.as_number());
        }
    }
    // The list always holds 1, even when the file gives none: {2, 0.5} becomes {0.5, 1, 2}, and a
    // missing list becomes {1}. Other duplicates are kept.
    if (std::find(mults.begin(), mults.end(), 1.0) == mults.end()) mults.push_back(1.0);
    std::sort(mults.begin(), mults.end());
    Value list = Value::table();
    for (double m : mults) list.as_table().push_back(Value(m));
    // Only the snake-case key gets the sorted list; a differently spelled key of the file keeps
    // its list as written.
    level.set(Value("difficulty_mults"), list);
}

void apply_event_defaults(Value& events) {
    if (!events.is_table()) return;
    for (Value& e : events.as_table().array) {
        if (!e.is_table()) continue;
        set_default(e, "type", Value(""));
        set_default(e, "duration", Value(0));
        set_default(e, "value_name", Value(""));
        set_default(e, "value", Value(0));
        set_default(e, "message", Value(""));
        set_default(e, "id", Value(""));
    }
}

// Never null: a record that is no table gives an empty MusicData. The check for an absent record
// is left to FullPack::music.
std::shared_ptr<MusicData> music_data_from_value(const Value& record) {
    auto m = std::make_shared<MusicData>();
    if (!record.is_table()) return m;
    m->data = record;
    m->id = record.get(Value("id"));
    const Value& path = record.get(Value("file_path"));
    if (path.is_string()) m->file_path = path.as_string();
    const Value& segments = record.get(Value("segments"));
    if (segments.is_table()) {
        for (const Value& s : segments.as_table().array) {
            if (!s.is_table()) continue;
            music::Segment seg;
            // Numeric texts are accepted here. A missing or unreadable number leaves the default
            // of the segment, which is still added, so segments keep the order and count of the
            // table's records.
            if (auto t = as_number(s.get(Value("time")))) seg.time = *t;
            if (auto o = as_number(s.get(Value("beat_pulse_delay_offset")))) seg.beat_pulse_delay_offset = *o;
            m->segments.push_back(seg);
        }
    }
    return m;
}

Value shader_to_value(const shader_compat::CompiledShader& shader) {
    Value uniforms = Value::table();
    for (const auto& [name, type] : shader.uniforms) uniforms.set(Value(name), Value(type));
    Value v = Value::table();
    v.set(Value("uniforms"), uniforms);
    // A null program is written as nil, which shader_from_value reads back as null.
    auto handle = [](const std::shared_ptr<platform::shader::Program>& p) {
        return p ? Value(std::static_pointer_cast<platform::Handle>(p)) : Value();
    };
    v.set(Value("shader"), handle(shader.shader));
    v.set(Value("instance_shader"), handle(shader.instance_shader));
    v.set(Value("text_shader"), handle(shader.text_shader));
    return v;
}

std::optional<shader_compat::CompiledShader> shader_from_value(const Value& v) {
    if (!v.is_table()) return std::nullopt;
    shader_compat::CompiledShader s;
    const Value& uniforms = v.get(Value("uniforms"));
    if (uniforms.is_table()) {
        for (const auto& [k, t] : uniforms.as_table().hash) {
            if (k.is_string() && t.is_string()) s.uniforms[k.as_string()] = t.as_string();
        }
    }
    auto program = [&](const char* field) {
        const Value& h = v.get(Value(field));
        return h.is_handle() ? h.handle_as<platform::shader::Program>() : nullptr;
    };
    s.shader = program("shader");
    s.instance_shader = program("instance_shader");
    s.text_shader = program("text_shader");
    // The main program is required; the instance and text programs may be null, and callers have
    // to check them.
    if (!s.shader) return std::nullopt;
    return s;
}

FullPack::FullPack(Value value) : value_(std::move(value)) {
    // Later lookups rely on this check: info() is a table for as long as the view exists.
    if (!value_.is_table() || !value_.get(Value("info")).is_table()) throw Error("not a full pack");
    const Value& i = info();
    as_text(i.get(Value("id")), id_);
    as_text(i.get(Value("folder_name")), folder_name_);
    as_text(i.get(Value("path")), path_);
    const Value& v = i.get(Value("game_version"));
    // A version that is no number becomes 0, which matches no game version; a fraction is cut off.
    version_ = v.is_number() ? static_cast<int>(v.as_number()) : 0;
}

const Value& FullPack::info() const { return value_.get(Value("info")); }

namespace {
// The result refers into the pack's value or to the shared nil, so it must not outlive the view it
// came from.
const Value& member(const Value& pack, const char* table, const Value& key) {
    static const Value nil;
    const Value& t = pack.get(Value(table));
    return t.is_table() && !key.is_nil() ? t.get(key) : nil;
}
}  // namespace

const Value& FullPack::level(const Value& id) const { return member(value_, "levels", id); }

// Each call builds a new record, so two calls with the same id give separate objects.
std::shared_ptr<MusicData> FullPack::music(const Value& id) const {
    const Value& m = member(value_, "music", id);
    return m.is_table() ? music_data_from_value(m) : nullptr;
}

const Value& FullPack::style(const Value& id) const { return member(value_, "styles", id); }

std::optional<style_data::StyleData> FullPack::style21(const Value& id) const {
    const Value& s = style(id);
    if (!s.is_table()) return std::nullopt;
    return style_data::from_value(s);
}

const Value& FullPack::events(const Value& id) const { return member(value_, "events", id); }

// None also when the entry exists but has no main program.
std::optional<shader_compat::CompiledShader> FullPack::shader(const std::string& file_name) const {
    return shader_from_value(member(value_, "shaders", Value(file_name)));
}

// An entry that is a table without an `info` table makes the constructor throw Error instead of
// giving none.
std::optional<FullPack> FullPack::dependency(const std::string& id_without_version) const {
    const Value& d = member(value_, "dependencies", Value(id_without_version));
    if (!d.is_table()) return std::nullopt;
    return FullPack(d);
}

platform::sound::SoundDataPtr FullPack::sound(const std::string& file_name) const {
    const Value& s = member(value_, "sounds", Value(file_name));
    return s.is_handle() ? s.handle_as<platform::sound::SoundData>() : nullptr;
}

}  // namespace qv::compat::pack_data
