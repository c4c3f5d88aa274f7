/*
 * Keeps the object of "config.json" in memory and writes it back whole whenever a profile name
 * changes. At startup init reads the file, repairs unusable names and opens the two profiles they
 * point to; the setters later switch a profile first and record its name afterwards. The game
 * profile is reached only through registered hooks, while settings profiles go straight to the
 * config module. Reading and switching check for the main thread and throw elsewhere.
 */
#include "global_config.hpp"

#include <algorithm>

#include "config_json.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::global_config {

namespace fs = platform::fs;
using platform::Value;

namespace {

const log::Logger logger("global_config");
const std::string file = "config.json";
const std::string default_name = "default";

struct State {
    config::Values object;
    GameProfileHooks hooks;
};

State& state() { return local<State>(); }

void require_main_thread() {
    if (!config::is_main_thread()) throw config::Error("\"config.json\" is only read and written by the main thread");
}

// Writes every entry held, unknown keys included, so a key this program does not use survives a
// rewrite. Change the object first, then call this.
void write_file() {
    Value t = Value::table();
    for (const auto& [k, v] : state().object) t.set(Value(k), v);
    fs::write(file, config_json::encode(t));
}

// A missing key and a value that is no string both give an empty text, so callers need no check of
// their own.
std::string text_of(const std::string& key) {
    const auto& o = state().object;
    auto it = o.find(key);
    return it != o.end() && it->second.is_string() ? it->second.as_string() : std::string();
}

void open_game_profile(const std::string& name) {
    if (auto& open = state().hooks.open_or_new) open(name);
}

// The profile name stored under the key, or "default" (with a log line) when it is unusable.
std::string usable_name(const std::string& key, bool& corrected) {
    // Three cases fall back: no entry, an entry that is no string, and a string that is no valid
    // profile name.
    const auto& o = state().object;
    auto it = o.find(key);
    if (it == o.end()) {
        logger(file, "names no", key, "- using", default_name);
    } else if (!it->second.is_string()) {
        logger(file, "holds no name under", key, "- using", default_name);
    } else if (!config::is_valid_profile_name(it->second.as_string())) {
        logger(file, "holds an invalid name under", key, "- using", default_name);
    } else {
        return it->second.as_string();
    }
    // Set here but not cleared on success, so one flag can gather the outcome of several calls.
    // The replacement is made only in memory; the caller has to write the file.
    corrected = true;
    state().object[key] = Value(default_name);
    return default_name;
}

// A folder where a file should be, or a file where a folder should be, is not repaired: one
// message says which, and nothing is touched.
void check_kind(const std::string& rel, bool folder, const std::string& what) {
    auto i = fs::info(rel);
    // Nothing at the path is fine, since it can still be created. For "config.json" `folder` is
    // false, so a directory there compares true with false and goes on to the throw.
    if (!i || (i->type == fs::FileType::directory) == folder) return;
    std::string native = fs::save_directory() + "/" + rel;
    throw config::Error(native + (folder ? " is a file, where the folder of " : " is a folder, where ") + what +
                        " should be");
}

// What crashes left of files written through a temporary beside them.
void remove_leftover_temporaries() {
    int n = 0;
    for (const auto& name : fs::list("")) {
        // A folder with a temporary's name is left alone, and only successful removals are
        // counted.
        if (fs::is_temporary_name(name) && fs::is_file(name) && fs::remove(name)) ++n;
    }
    n += fs::remove_stale_temporaries("config");
    if (n > 0) logger("removed", n, "unfinished settings files an earlier run left");
}

// Goes through the setters, so a "default" settings profile that already exists is opened and not
// overwritten, for instance when only "config.json" was lost.
void first_start() {
    set_game_profile(default_name);
    set_settings_profile(default_name);
    write_file();
}

}  // namespace

void set_game_profile_hooks(GameProfileHooks hooks) { state().hooks = std::move(hooks); }

void init() {
    require_main_thread();
    // Both kind checks come before the clean-up, so that a wrong layout throws before anything is
    // removed or written.
    check_kind(file, false, "the settings file");
    check_kind("config", true, "settings profiles");
    remove_leftover_temporaries();
    if (!fs::exists(file)) {
        first_start();
        return;
    }
    std::string text = fs::read(file);
    std::string problem;
    std::optional<Value> parsed = config_json::decode_object(text, problem);
    if (!parsed) {
        // Moving the file aside keeps its contents for the user; the first start would otherwise
        // write over them.
        std::string aside = config::move_aside(file);
        logger(file, "could not be parsed:", problem, "moved to", aside, "and made again");
        state().object.clear();
        first_start();
        return;
    }
    State& s = state();
    // Starts from an empty object so that entries of an earlier read cannot mix in. Only string
    // keys are taken over; an array part is dropped.
    s.object.clear();
    for (const auto& [k, v] : parsed->as_table().hash) {
        if (k.is_string()) s.object[k.as_string()] = v;
    }
    bool corrected = false;
    std::string settings = usable_name("settings_profile", corrected);
    std::string game = usable_name("game_profile", corrected);
    // Can only be checked once the name is known, and throws before either profile is opened.
    check_kind("config/" + settings + ".json", false, "the settings profile '" + settings + "'");
    auto profiles = config::list_profiles();
    if (std::find(profiles.begin(), profiles.end(), settings) != profiles.end()) {
        config::open_profile(settings);
    } else {
        logger("settings profile", settings, "is missing - made again with the default settings");
        // The defaults must be set first, because a new profile is made from the current values.
        config::set_defaults();
        config::create_profile(settings);
    }
    open_game_profile(game);
    // Written last and only after a fallback: if opening a profile throws, the file on disk stays
    // as it was.
    if (corrected) write_file();
}

void set_settings_profile(const std::string& name) {
    require_main_thread();
    // A bad name throws before anything changes. The name is recorded only after the profile has
    // opened, so a throw on the way leaves the old name in place.
    config::check_profile_name(name);
    auto profiles = config::list_profiles();
    if (std::find(profiles.begin(), profiles.end(), name) == profiles.end()) config::create_profile(name);
    config::open_profile(name);
    state().object["settings_profile"] = Value(name);
    write_file();
}

void set_game_profile(const std::string& name) {
    require_main_thread();
    config::check_profile_name(name);
    State& s = state();
    // The old profile is closed before the new one opens. The name check above comes earlier
    // still, so an invalid name does not close the profile in use.
    if (s.hooks.close) s.hooks.close();
    open_game_profile(name);
    s.object["game_profile"] = Value(name);
    write_file();
}

std::string settings_profile() { return text_of("settings_profile"); }
std::string game_profile() { return text_of("game_profile"); }
const config::Values& get() { return state().object; }

}  // namespace qv::global_config
