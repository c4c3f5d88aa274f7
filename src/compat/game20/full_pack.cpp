/*
 * Turns a pack folder's JSON files into one table of info, levels, styles, music and, for version
 * 192, events, and hands it out as a shared constant pack. A request asks the asset system for the
 * table first and reads the folder itself only if none comes back. Tables from the asset system
 * are converted once and the result is reused while the same table is returned.
 */
#include "compat/game20/full_pack.hpp"

#include <cmath>
#include <stdexcept>

#include "audio/audio.hpp"
#include "compat/json_parser.hpp"
#include "context.hpp"
#include "asset_access.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game20::full_pack {

using platform::Value;
namespace view = pack_data;

namespace {

bool ends_with(const std::string& s, const std::string& e) {
    // The size test must come first: the unsigned subtraction would wrap for a shorter name.
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A missing file and a malformed one both give nil, which callers detect with `is_table`, so one
// broken level file is skipped without failing the pack.
Value parse_file(const std::string& path) {
    auto text = platform::fs::try_read(path);
    if (!text) return {};
    try {
        return json_parser::parse(*text);
    } catch (const std::exception&) {
        return {};
    }
}

// Ids may be numbers in the JSON; as text they can serve as keys and file names. Other types give
// an empty text, which counts as no id.
std::string text_of(const Value& v) {
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return log::format_number(v.as_number());
    return {};
}

// Conversions kept per mirrored table: a start of the same pack reuses its view until the mirror
// holds a new table (a reload).
struct Converted {
    std::map<std::string, std::pair<Value::TablePtr, Ptr>> packs;
};

Value folder_files(const std::string& dir, const std::function<void(const std::string&, Value&)>& each) {
    Value out = Value::table();
    for (const auto& name : platform::fs::list(dir)) {
        if (!ends_with(name, ".json")) continue;
        Value v = parse_file(dir + name);
        if (!v.is_table()) continue;
        // Runs before the id is read, and also for files whose id is missing or already taken. Of
        // two files with the same id, the first one listed is kept.
        each(name, v);
        const std::string id = text_of(v.get("id"));
        if (!id.empty() && out.get(Value(id)).is_nil()) out.set(Value(id), v);
    }
    return out;
}

}  // namespace

Value load_folder(const std::string& folder) { return load_folder(20, folder); }

Value load_folder(double version, const std::string& folder) {
    const std::string path = view::pack_path(version, folder);
    Value info_file = parse_file(path + "pack.json");
    // The pack file is the only required one. Without it the result is nil, which `request` turns
    // into an exception.
    if (!info_file.is_table()) return {};
    Value info = info_file;
    // The folder name replaces whatever id the file gives, since packs are looked up by folder.
    info.set("id", folder);
    info.set("folder_name", folder);
    info.set("path", path);
    info.set("game_version", version);
    Value pack = Value::table();
    pack.set("info", info);
    pack.set("levels", folder_files(path + "Levels/", [](const std::string&, Value& v) { view::apply_level_defaults(v); }));
    pack.set("styles", folder_files(path + "Styles/", [](const std::string&, Value&) {}));
    pack.set("music", folder_files(path + "Music/", [&path](const std::string&, Value& m) {
        Value segments = Value::table();
        const Value& given = m.get("segments");
        if (given.is_table()) {
            for (const Value& s : given.as_table().array) {
                if (!s.is_table()) continue;
                Value seg = s;
                // Segment times become whole numbers: 12.7 turns into 12, and a missing or
                // non-numeric time into 0.
                seg.set("time", Value(s.get("time").is_number() ? std::floor(s.get("time").as_number()) : 0.0));
                segments.as_table().push_back(seg);
            }
        }
        m.set("segments", segments);
        // Cleared first so that a path written in the JSON cannot remain. It is set again only
        // with audio present and a sound file named after the id, not after the JSON file.
        m.set("file_path", Value());
        const std::string sound = path + "Music/" + text_of(m.get("id")) + ".ogg";
        if (!audio::headless() && platform::fs::is_file(sound)) m.set("file_path", sound);
    }));
    pack.set("sounds", Value::table());
    if (version == 192) {
        Value events = Value::table();
        // The returned table is ignored: the callback stores the inner event list under the id
        // instead of the whole file, again keeping the first of duplicates.
        folder_files(path + "Events/", [&events](const std::string&, Value& v) {
            Value list = v.get("events");
            if (!list.is_table()) return;
            view::apply_event_defaults(list);
            const std::string id = text_of(v.get("id"));
            if (!id.empty() && events.get(Value(id)).is_nil()) events.set(Value(id), list);
        });
        pack.set("events", events);
    }
    return pack;
}

async::promise request(const std::string& pack_id) { return request(20, pack_id); }

async::promise request(double version, const std::string& pack_id) {
    std::vector<Value> args;
    args.emplace_back(version);
    args.emplace_back(pack_id);
    const std::string key = view::full_pack_key(version, pack_id);
    async::promise requested = asset_access::current().request(key, "pack.compat.full_load", std::move(args));
    async::Values got = co_await requested;
    if (got.empty() || !got[0].is_table()) {
        // A thread without the asset system reads the folder itself.
        Value record = load_folder(version, pack_id);
        if (!record.is_table()) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
        // This path bypasses the cache, so each such request reads the folder again.
        co_return Value(Value::HandlePtr(std::make_shared<PackHandle>(std::make_shared<const Pack>(record))));
    }
    auto table = std::get<Value::TablePtr>(got[0].storage());
    auto& cached = qv::local<Converted>().packs[key];
    // A different table means a reload, so the view is rebuilt. Handles given out earlier share
    // ownership of the old pack, which stays valid for them.
    if (cached.first != table || !cached.second) cached = {table, std::make_shared<const Pack>(got[0])};
    co_return Value(Value::HandlePtr(std::make_shared<PackHandle>(cached.second)));
}

}  // namespace qv::compat::game20::full_pack
