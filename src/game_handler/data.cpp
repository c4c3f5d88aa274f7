/*
 * Keeps two views of the same shared pack records: a list in registration order and a map by id.
 * import_packs walks a register list and hands each pack to register_pack and its levels to
 * register_level, which finds the record through the map, so a pack has to be registered before
 * its levels. Levels added through the map show up in the list too, as both hold the same pointer.
 */
#include "game_handler/data.hpp"

#include <unordered_map>

#include "context.hpp"
#include "log.hpp"

namespace qv::game_handler::data {

namespace {

struct State {
    std::vector<PackPtr> packs;
    std::unordered_map<std::string, PackPtr> by_id;
};

State& state() { return local<State>(); }

std::string text_or(const Value& v, const char* fallback) {
    if (v.is_string()) return v.as_string();
    return fallback;
}

using log::text_of;

}  // namespace

void register_pack(const std::string& id, const std::string& name, const std::string& folder_name, int game_version,
                   std::vector<std::string> dependency_ids) {
    auto p = std::make_shared<PackRecord>();
    p->id = id;
    p->name = name;
    p->folder_name = folder_name;
    p->game_version = game_version;
    p->dependency_ids = std::move(dependency_ids);
    State& s = state();
    s.packs.push_back(p);
    // A second pack with the same id replaces the map entry but not the list entry: the list then
    // holds both, and later levels go to the newer one.
    s.by_id[id] = p;
}

void register_level(const std::string& pack_id, const std::string& id, const Value& name, const Value& author,
                    const Value& description, const Value& options) {
    PackPtr p = find_pack(pack_id);
    if (!p) throw Error("Attempted to register level for non-existing pack");
    p->levels.push_back(LevelRecord{id, text_or(name, "[No name]"), text_or(author, "[No author]"),
                                    text_or(description, "[No Description]"),
                                    options.is_table() ? options : Value::table()});
    p->level_count = p->levels.size();
}

void import_packs(const Value& register_list) {
    if (!register_list.is_table()) return;
    for (const Value& pack : register_list.as_table().array) {
        if (!pack.is_table()) continue;
        std::vector<std::string> deps;
        const Value& d = pack.get("dependency_ids");
        if (d.is_table()) {
            for (const Value& id : d.as_table().array) deps.push_back(text_of(id));
        }
        std::string id = text_of(pack.get("id"));
        const Value& version = pack.get("game_version");
        register_pack(id, text_of(pack.get("name")), text_of(pack.get("folder_name")),
                      version.is_number() ? static_cast<int>(version.as_number()) : 0, std::move(deps));
        const Value& levels = pack.get("levels");
        // Without a level table the pack stays registered, with no levels.
        if (!levels.is_table()) continue;
        const auto& list = levels.as_table().array;
        const Value& count_v = pack.get("level_count");
        std::size_t count = list.size();
        // The range test comes before the cast, since converting -1, a huge value or NaN to size_t
        // is undefined. With five levels, a level_count of 2 gives 2, while 9 or -1 leaves 5.
        if (count_v.is_number() && count_v.as_number() >= 0 && count_v.as_number() < static_cast<double>(count)) {
            count = static_cast<std::size_t>(count_v.as_number());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Value& l = list[i];
            if (!l.is_table()) continue;
            register_level(id, text_of(l.get("id")), l.get("name"), l.get("author"), l.get("description"),
                           l.get("options"));
        }
    }
}

const std::vector<PackPtr>& get_packs() { return state().packs; }

PackPtr find_pack(const std::string& id) {
    State& s = state();
    auto it = s.by_id.find(id);
    return it == s.by_id.end() ? nullptr : it->second;
}

// Records still held through a PackPtr elsewhere outlive this.
void clear() {
    State& s = state();
    s.packs.clear();
    s.by_id.clear();
}

}  // namespace qv::game_handler::data
