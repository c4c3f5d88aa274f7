/*
 * Provides the built-in game sounds under both their file names and their legacy names, and builds
 * the lookup tables from a level validator text back to its pack, level and multiplier. The
 * loaders fetch their inputs with local_request, so the decoded sounds and the pack register
 * become dependencies of the assets made here. Validators::from_value turns the resulting table
 * into plain records for readers of the mirrored value.
 */
#include "asset_system/loaders/compat.hpp"

#include <stdexcept>

#include "asset_system/index.hpp"
#include "asset_system/loaders/pack.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::asset_system::loaders::compat {

namespace fs = platform::fs;
using Args = std::vector<Value>;

namespace {

const log::Logger& logger() {
    static const log::Logger l("asset_system.loaders.compat");
    return l;
}

using log::text_of;

Value sound(const Args& a) {
    if (a.empty() || !a[0].is_string()) throw std::runtime_error("loader 'compat.sound' needs a sound name");
    std::string path = audio_folder + resolve_sound_name(a[0].as_string());
    // A name without a file gives nil rather than an error, which all_game_sounds uses to pass
    // over subfolders.
    if (!fs::is_file(path)) return Value();
    return index::local_request("sound_data", {Value(path)});
}

Value all_game_sounds(const Args&) {
    std::string folder(audio_folder);
    // Drops the trailing slash, so "assets/audio/" is watched and listed as "assets/audio".
    folder.pop_back();
    index::watch_file(folder);
    Value sounds = Value::table();
    for (const auto& item : fs::list(folder)) {
        // One file that does not decode costs its own sound, not every other.
        try {
            // Going through the index makes each sound an asset of its own. sound_data watches the
            // single file, while the watch above covers the folder.
            Value s = index::local_request("compat.sound", {Value(item)});
            if (!s.is_nil()) sounds.set(Value(item), s);
        } catch (const std::exception& e) {
            logger()("Could not load the game sound '" + item + "': " + e.what());
        }
    }
    // Runs after the folder is read, because it copies entries already in the table: "beep.ogg"
    // gets the value stored under "click.ogg".
    for (const auto& [legacy, file] : sound_mapping()) sounds.set(Value(legacy), sounds.get(Value(file)));
    return sounds;
}

Value steam_level_validators(const Args&) {
    Value reg = index::local_request("pack.load_register", {});
    Value list = Value::table();
    Value set = Value::table();
    Value to_id = Value::table();
    if (reg.is_table()) {
        for (const Value& pack : reg.as_table().array) {
            // Only packs of game version 21 have validators; records of other versions are passed
            // over.
            if (!pack.is_table() || !(pack.get(Value("game_version")) == Value(21))) continue;
            std::string pack_id = text_of(pack.get(Value("id")));
            const Value& levels = pack.get(Value("levels"));
            if (!levels.is_table()) continue;
            for (const Value& level : levels.as_table().array) {
                if (!level.is_table()) continue;
                std::string level_id = text_of(level.get(Value("id")));
                const Value& options = level.get(Value("options"));
                // When options is not a table, mults refers to that same value, and the check
                // below then skips the level.
                const Value& mults = options.is_table() ? options.get(Value("difficulty_mult")) : options;
                if (!mults.is_table()) continue;
                for (const Value& m : mults.as_table().array) {
                    if (!m.is_number()) continue;
                    // Pack "a", level "b" and multiplier 1.5 give "a_b_m_1.5"; a multiplier of 1
                    // gives "a_b_m_1". One level adds one validator per multiplier.
                    std::string v = level_validator(pack_id, level_id, m.as_number());
                    // The list keeps register order and would hold a repeated text twice, while
                    // set and to_id have one entry per text.
                    list.as_table().push_back(Value(v));
                    set.set(Value(v), Value(true));
                    Value target = Value::table();
                    target.set(Value("pack"), Value(pack_id));
                    target.set(Value("level"), Value(level_id));
                    target.set(Value("difficulty_mult"), m);
                    to_id.set(Value(v), target);
                }
            }
        }
    }
    Value table = Value::table();
    table.set(Value("list"), list);
    table.set(Value("set"), set);
    table.set(Value("to_id"), to_id);
    return table;
}

}  // namespace

const std::map<std::string, std::string>& sound_mapping() {
    static const std::map<std::string, std::string> m = {
        {"beep.ogg", "click.ogg"},
        {"difficultyMultDown.ogg", "difficulty_mult_down.ogg"},
        {"difficultyMultUp.ogg", "difficulty_mult_up.ogg"},
        {"gameOver.ogg", "game_over.ogg"},
        {"levelUp.ogg", "level_up.ogg"},
        {"quorVane.ogg", "quor_vane.ogg"},
        {"personalBest.ogg", "personal_best.ogg"},
        {"swapBlip.ogg", "swap_blip.ogg"},
    };
    return m;
}

std::string resolve_sound_name(const std::string& name) {
    auto it = sound_mapping().find(name);
    return it == sound_mapping().end() ? name : it->second;
}

std::string level_validator(const std::string& pack_id, const std::string& level_id, double difficulty_mult) {
    return pack_id + "_" + level_id + "_m_" + log::format_number(difficulty_mult);
}

// Never raises for a value of the wrong shape: a value that is not a table gives empty records,
// and a missing part leaves its container empty.
Validators Validators::from_value(const Value& v) {
    Validators out;
    if (!v.is_table()) return out;
    const Value& list = v.get(Value("list"));
    if (list.is_table()) {
        for (const Value& s : list.as_table().array) out.list.push_back(text_of(s));
    }
    const Value& to_id = v.get(Value("to_id"));
    if (to_id.is_table()) {
        for (const auto& [k, t] : to_id.as_table().hash) {
            if (!k.is_string() || !t.is_table()) continue;
            const Value& m = t.get(Value("difficulty_mult"));
            // An entry whose multiplier is not a number is kept with 1.0.
            out.to_id[k.as_string()] = {text_of(t.get(Value("pack"))), text_of(t.get(Value("level"))),
                                        m.is_number() ? m.as_number() : 1.0};
        }
    }
    return out;
}

void register_loaders() {
    index::register_loader("compat.sound", 1, sound);
    index::register_loader("compat.all_game_sounds", 0, all_game_sounds);
    index::register_loader("compat.steam_level_validators", 0, steam_level_validators);
}

}  // namespace qv::asset_system::loaders::compat
