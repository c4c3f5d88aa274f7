/*
 * Builds the register of playable packs from the pack folders on disk. load_register finds the
 * version folders, gets each one's packs from preload_packs and asks pack_register for a record of
 * each; that loader checks the dependencies and adds the levels from level_register. load_id_map
 * then turns the register into a lookup by game version and pack id. A pack that cannot be used
 * comes back as nil or raises an error, and the loops that build the lists leave it out and go on.
 * The record types convert between these table values and plain structs.
 */
#include "asset_system/loaders/pack.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "asset_system/index.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::asset_system::loaders::pack {

namespace fs = platform::fs;
using Args = std::vector<Value>;
using Error = compat::Error;

namespace {

const log::Logger& logger() {
    static const log::Logger l("asset_system.loaders.pack");
    return l;
}

// A missing argument reads as nil. The static value gives the returned reference something to
// refer to after the call.
const Value& arg(const Args& a, std::size_t i) {
    static const Value nil;
    return i < a.size() ? a[i] : nil;
}

std::string folder_arg(const Args& a, const char* loader) {
    if (!arg(a, 0).is_string()) throw Error(std::string("loader '") + loader + "' needs a pack folder name as text");
    return arg(a, 0).as_string();
}

double version_arg(const Args& a, std::size_t i, const char* loader) {
    if (!arg(a, i).is_number()) throw Error(std::string("loader '") + loader + "' needs a version as a number");
    return arg(a, i).as_number();
}

Value request(const char* loader, Args arguments) { return index::local_request(loader, std::move(arguments)); }

// A field that the register holds as text: texts as they are, numbers written %.14g.
std::string text_field(const Value& record, const char* field, const std::string& what) {
    const Value& v = record.get(Value(field));
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return log::format_number(v.as_number());
    throw Error(what + " has a " + field + " that is not text");
}

using log::text_of;

Value text_list(const std::vector<std::string>& items) {
    Value list = Value::table();
    for (const auto& s : items) list.as_table().push_back(Value(s));
    return list;
}

// ---------------------------------------------------------------------------------------------
// loaders

Value preload_packs(const Args& a) {
    double version = version_arg(a, 0, "pack.preload_packs");
    logger()("Loading pack information for game", version);
    std::string folder = compat::version_folder(version);
    // The version folder itself is watched, so this asset depends on the folder and not just on
    // the packs found in it.
    index::watch_file(folder);
    Value list = Value::table();
    for (const auto& item : fs::refused_links(folder)) {
        logger()("Leaving out the pack at " + compat::pack_path(version, item) +
                 ": it is a symbolic link, which is not followed");
    }
    for (const auto& item : fs::list(folder)) {
        // The try sits inside the loop so that a pack that raises is logged and costs only itself.
        // A result that is not a table is skipped without a message here.
        try {
            Value pack = request("pack.compat.preload_pack", {Value(item), Value(version)});
            if (pack.is_table()) list.as_table().push_back(pack);
        } catch (const std::exception& e) {
            logger()("Leaving out the pack at " + compat::pack_path(version, item) + ": " + e.what());
        }
    }
    return list;
}

// Gives the levels of one pack as LevelRecord values in their stored order, or nil when the level
// data is not a table.
Value level_register(const Args& a) {
    std::string folder = folder_arg(a, "pack.level_register");
    double version = version_arg(a, 1, "pack.level_register");
    Value levels = request("pack.compat.level_datas", {Value(folder), Value(version)});
    if (!levels.is_table()) return Value();
    Value list = Value::table();
    for (const Value& level : levels.as_table().array) {
        if (!level.is_table()) continue;
        const Value& selectable = level.get(Value("selectable"));
        // Only an explicit false hides a level, and only for version 192. A missing or non-boolean
        // selectable keeps it in the list.
        if (version == 192 && selectable.is_bool() && !selectable.as_bool()) continue;
        LevelRecord r;
        std::string what = "the level '" + text_of(level.get(Value("id"))) + "'";
        try {
            r.id = text_field(level, "id", what);
            r.name = text_field(level, "name", what);
            r.author = text_field(level, "author", what);
            r.description = text_field(level, "description", what);
        } catch (const Error& e) {
            // One level with a bad field ends the whole loader, so the pack is left out instead of
            // being listed with a level missing.
            return compat::leave_out(compat::pack_path(version, folder), e.what());
        }
        const Value& mults = level.get(Value("difficulty_mults"));
        if (mults.is_table()) {
            for (const Value& m : mults.as_table().array) {
                // Multipliers that are not numbers are dropped, and the level stays even if none
                // remain.
                if (m.is_number()) r.options.difficulty_mult.push_back(m.as_number());
            }
        }
        list.as_table().push_back(r.to_value());
    }
    return list;
}

// Makes the register record of one pack in three steps: its identity from the info, then its
// dependencies, then its levels. Nil means the pack does not belong in the register; load_register
// skips it.
Value pack_register(const Args& a) {
    std::string folder = folder_arg(a, "pack.pack_register");
    double version = version_arg(a, 1, "pack.pack_register");
    Value info = request("pack.compat.info", {Value(folder), Value(version)});
    if (!info.is_table()) return Value();
    PackRecord r;
    try {
        r.id = text_field(info, "id", "it");
        r.name = text_field(info, "name", "it");
        r.folder_name = text_field(info, "folder_name", "it");
    } catch (const Error& e) {
        return compat::leave_out(compat::pack_path(version, folder), e.what());
    }
    r.game_version = version;

    const Value& records = info.get(Value("dependencies"));
    // Dependencies are checked for version 21 only. A pack without any does not request the
    // dependency map and so does not come to depend on it.
    if (version == 21 && records.is_table() && !records.as_table().array.empty()) {
        Value map = request("pack.compat.load_dependency_map21", {});
        std::vector<std::string> missing;
        std::size_t n = 0;
        for (const Value& record : records.as_table().array) {
            // Counts from 1 and before anything can fail, so the message for an unreadable second
            // record says "dependency 2".
            ++n;
            std::string dep_id;
            try {
                dep_id = compat::build_pack_id21(record, false);
            } catch (const Error& e) {
                // A record that names no pack can never be satisfied.
                missing.push_back("dependency " + std::to_string(n) + " (" + e.what() + ")");
                continue;
            }
            // Without a usable map, found is the map value itself, which is not a table, so the
            // dependency counts as missing.
            const Value& found = map.is_table() ? map.get(Value(dep_id)) : map;
            if (!found.is_table()) {
                missing.push_back(dep_id);
                continue;
            }
            // Stores the id from the found pack's own info, not the id built from the dependency
            // record, since the two texts can differ.
            r.dependency_ids.push_back(text_of(found.get(Value("info")).get(Value("id"))));
        }
        // Checked after the loop, so that one message names all the missing dependencies, joined
        // as "a, b".
        if (!missing.empty()) {
            std::string joined;
            for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
            logger()("Pack with id '" + r.id + "' has unsatisfied dependencies: " + joined);
            return Value();
        }
    }

    // Requested last, so a pack turned away above never has its levels loaded for the register.
    Value levels = request("pack.level_register", {Value(r.folder_name), Value(version)});
    if (!levels.is_table()) return Value();
    Value v = r.to_value();
    // r.levels was not filled, so to_value wrote an empty list. The level list and its count are
    // replaced together to keep them in agreement; hidden 192 levels are not counted.
    v.set(Value("levels"), levels);
    v.set(Value("level_count"), Value(static_cast<double>(levels.as_table().array.size())));
    return v;
}

struct HiddenPacks {
    // Each entry is the earlier path, the later path and the id, joined by line breaks. A pair is
    // therefore reported again if its order or its id changes.
    std::set<std::string> told;
};

Value load_register(const Args&) {
    Value list = Value::table();
    for (const auto& item : fs::list("")) {
        // Entries of the root folder that are not named like a version folder are ignored.
        std::optional<double> version = version_of_folder(item);
        if (!version) continue;
        Value packs = request("pack.preload_packs", {Value(*version)});
        if (!packs.is_table()) continue;
        for (const Value& pack : packs.as_table().array) {
            std::string folder = text_of(pack.get(Value("info")).get(Value("folder_name")));
            // Errors from the info, dependency or level loaders arrive here through pack_register
            // and cost only this pack.
            try {
                Value record = request("pack.pack_register", {Value(folder), Value(*version)});
                if (record.is_table()) list.as_table().push_back(record);
            } catch (const std::exception& e) {
                logger()("Leaving out the pack at " + compat::pack_path(*version, folder) + ": " + e.what());
            }
        }
    }
    // Both stay in the register, but only the later one can be loaded (the id map keeps it).
    // Said once per pair, not at every rebuild of the register.
    auto& told = local<HiddenPacks>().told;
    // Maps version text and id to the path of the latest pack seen with them. The version is part
    // of the key because equal ids in different game versions do not clash.
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const Value& record : list.as_table().array) {
        double version = record.get(Value("game_version")).as_number();
        std::string id = text_of(record.get(Value("id")));
        std::string path = compat::pack_path(version, text_of(record.get(Value("folder_name"))));
        auto [it, fresh] = seen.emplace(std::make_pair(log::format_number(version), id), path);
        if (!fresh) {
            if (told.insert(it->second + "\n" + path + "\n" + id).second) {
                logger()("The pack at " + it->second + " is hidden by the pack at " + path + ", which has the same id '" +
                         id + "' and is the one that loads");
            }
            // Moves on to the newer path, so three packs A, B and C with one id are reported as A
            // hidden by B, then B hidden by C.
            it->second = path;
        }
    }
    return list;
}

// Builds a two-level table: game version, then pack id, giving the preloaded pack. Packs that did
// not make it into the register are absent, and without a register the map is empty.
Value load_id_map(const Args&) {
    Value reg = request("pack.load_register", {});
    Value map = Value::table();
    if (!reg.is_table()) return map;
    for (const Value& record : reg.as_table().array) {
        const Value& version = record.get(Value("game_version"));
        Value pack = request("pack.compat.preload_pack", {record.get(Value("folder_name")), version});
        Value by_version = map.get(version);
        // The first pack of a version creates the inner table. It is stored in the map before
        // being filled, which counts on both values referring to one table.
        if (!by_version.is_table()) {
            by_version = Value::table();
            map.set(version, by_version);
        }
        by_version.set(record.get(Value("id")), pack);
    }
    return map;
}

}  // namespace

// The multipliers go under options.difficulty_mult, the nesting that from_value and the validator
// loader read. A change of this shape has to be made in all three.
Value LevelRecord::to_value() const {
    Value v = Value::table();
    v.set(Value("id"), Value(id));
    v.set(Value("name"), Value(name));
    v.set(Value("author"), Value(author));
    v.set(Value("description"), Value(description));
    Value mults = Value::table();
    for (double m : options.difficulty_mult) mults.as_table().push_back(Value(m));
    Value o = Value::table();
    o.set(Value("difficulty_mult"), mults);
    v.set(Value("options"), o);
    return v;
}

// Accepts incomplete values: something that is not a table gives a default record, and multipliers
// that are not numbers are skipped.
LevelRecord LevelRecord::from_value(const Value& v) {
    LevelRecord r;
    if (!v.is_table()) return r;
    r.id = text_of(v.get(Value("id")));
    r.name = text_of(v.get(Value("name")));
    r.author = text_of(v.get(Value("author")));
    r.description = text_of(v.get(Value("description")));
    const Value& o = v.get(Value("options"));
    const Value& mults = o.is_table() ? o.get(Value("difficulty_mult")) : o;
    if (mults.is_table()) {
        for (const Value& m : mults.as_table().array) {
            if (m.is_number()) r.options.difficulty_mult.push_back(m.as_number());
        }
    }
    return r;
}

Value PackRecord::to_value() const {
    Value v = Value::table();
    v.set(Value("id"), Value(id));
    v.set(Value("name"), Value(name));
    v.set(Value("folder_name"), Value(folder_name));
    v.set(Value("game_version"), Value(game_version));
    v.set(Value("dependency_ids"), text_list(dependency_ids));
    Value list = Value::table();
    for (const auto& l : levels) list.as_table().push_back(l.to_value());
    v.set(Value("levels"), list);
    // Written from the field, not from the size of levels, so a record may carry a count without
    // carrying the levels.
    v.set(Value("level_count"), Value(static_cast<double>(level_count)));
    return v;
}

PackRecord PackRecord::from_value(const Value& v) {
    PackRecord r;
    if (!v.is_table()) return r;
    r.id = text_of(v.get(Value("id")));
    r.name = text_of(v.get(Value("name")));
    r.folder_name = text_of(v.get(Value("folder_name")));
    const Value& version = v.get(Value("game_version"));
    // A missing version becomes 0 rather than an error.
    r.game_version = version.is_number() ? version.as_number() : 0;
    const Value& deps = v.get(Value("dependency_ids"));
    if (deps.is_table()) {
        for (const Value& d : deps.as_table().array) r.dependency_ids.push_back(text_of(d));
    }
    const Value& levels = v.get(Value("levels"));
    if (levels.is_table()) {
        for (const Value& l : levels.as_table().array) r.levels.push_back(LevelRecord::from_value(l));
    }
    const Value& count = v.get(Value("level_count"));
    // A stored count wins over the list, so a count of 3 with no levels stays 3. A missing,
    // negative or NaN count falls back to the number of levels read.
    r.level_count = count.is_number() && count.as_number() >= 0 ? static_cast<std::size_t>(count.as_number()) : r.levels.size();
    return r;
}

std::vector<PackRecord> register_from_value(const Value& v) {
    std::vector<PackRecord> out;
    if (!v.is_table()) return out;
    for (const Value& p : v.as_table().array) {
        if (p.is_table()) out.push_back(PackRecord::from_value(p));
    }
    return out;
}

// Reads the version out of a folder name: "packs21" gives 21, while "packs" alone gives nothing
// because no number follows the prefix.
std::optional<double> version_of_folder(const std::string& name) {
    static const std::string prefix = "packs";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = name.substr(prefix.size());
    char* end = nullptr;
    double d = std::strtod(rest.c_str(), &end);
    // Refuses trailing text, as in "packs21x", and numbers that are not finite, as in "packsinf".
    if (!end || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    // Writing the number back must give the same name. "packs021" parses as 21 but is written
    // "packs21", so it is refused and two folders cannot claim one version.
    if (prefix + log::format_number(d) != name) return std::nullopt;
    return d;
}

// Where two arguments are declared, they are the folder name followed by the version.
void register_loaders() {
    index::register_loader("pack.load_register", 0, load_register);
    index::register_loader("pack.preload_packs", 1, preload_packs);
    index::register_loader("pack.pack_register", 2, pack_register);
    index::register_loader("pack.level_register", 2, level_register);
    index::register_loader("pack.load_id_map", 0, load_id_map);
}

}  // namespace qv::asset_system::loaders::pack
