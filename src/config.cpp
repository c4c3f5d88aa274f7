/*
 * Keeps the program's settings for each thread: a table of definitions with defaults and limits,
 * the stored values beside it, and the JSON profile files those values are read from and written
 * to. Values are stored without checks, by `set` or by opening a profile, and are judged only when
 * `get` reads them, so a bad or locked value reads as its default yet survives a save. The typed
 * getters and the per-version `get_all` go through `get`, while saving writes the raw map. A
 * generation counter rises with changes so caches can notice them. Profile operations need the
 * main thread, and `save` needs a profile opened or created first.
 */
#include "config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <thread>

#include "config_json.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::config {

namespace fs = platform::fs;

namespace {

const log::Logger logger("config");

// Set while the program's objects are initialised, i.e. in the thread that started it.
const std::thread::id first_thread = std::this_thread::get_id();

// Empty until `set_main_thread` is called in this thread; `is_main_thread` then falls back to
// comparing thread ids.
struct ThreadRole {
    std::optional<bool> main;
};

const std::string folder = "config";

// Builds the path without checking the name, so a name from outside has to pass `name_problem`
// first or it could lead out of the folder.
std::string profile_path(const std::string& name) { return folder + "/" + name + ".json"; }

// Collects the optional parts of a definition. Each method returns the object itself so calls can
// be chained, and whatever is not called leaves the setting without that restriction.
struct SettingOptions {
    // These describe the slider and are only copied into the definition. Stored values are tested
    // against `lowest` and `highest`, and nothing checks that a value falls on a step.
    std::optional<double> min, max, step;
    std::optional<double> lowest, highest;
    bool zero_allowed = false;
    std::vector<std::string> options;
    std::map<std::string, Value> dependencies;
    std::vector<int> game_version;
    std::optional<bool> can_change_in_offical;

    // Uses the slider's ends as the bounds of stored values too. With range(0.5, 2, 0.1) a stored
    // gui_scale of 3 is not clamped to 2 but reads as the default 1.
    SettingOptions& range(double lo, double hi, double by) {
        min = lo;
        max = hi;
        step = by;
        return bounds(lo, hi);
    }
    // Bounds of a number without a slider.
    SettingOptions& bounds(double lo, double hi) {
        lowest = lo;
        highest = hi;
        return *this;
    }
    SettingOptions& or_zero() {
        zero_allowed = true;
        return *this;
    }
    SettingOptions& choices(std::vector<std::string> c) {
        options = std::move(c);
        return *this;
    }
    // Limits editing only: `get` does not look at dependencies, so a dependent setting keeps its
    // stored value while the condition is unmet. A second call with the same name replaces the
    // first condition.
    SettingOptions& depends(const std::string& name, Value v) {
        dependencies[name] = std::move(v);
        return *this;
    }
    SettingOptions& versions(std::vector<int> v) {
        game_version = std::move(v);
        return *this;
    }
    // Has two effects later: `add_setting` adds a dependency on official_mode being false, and
    // `get` returns the default while official mode holds.
    SettingOptions& locked() {
        can_change_in_offical = false;
        return *this;
    }
};
// The temporary lives until the end of the full expression, long enough for the chained reference
// to be copied into the by-value parameter of `add_setting`.
SettingOptions opts() { return {}; }

// Turns "gui_scale" into "Gui scale". Only an ASCII lower-case first letter is raised, so
// "3D_enabled" becomes "3D enabled".
std::string make_display_name(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '_', ' ');
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// `by_category` points into `definitions`, so a copied State would still point at the definitions
// of the one it came from. `order` exists because the maps sort by name and lose the order of
// definition.
struct State {
    std::map<std::string, SettingDefinition> definitions;
    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, const SettingDefinition*>> by_category;
    Values values;
    std::uint64_t generation = 0;  // counts the changes of `values` (see `generation`)
    std::optional<std::string> profile;

    State();
    void add_setting(const std::string& category, const std::string& name, Value def, SettingOptions opts = {});
    void add_input(const std::string& name, std::vector<int> versions);
};

void State::add_setting(const std::string& category, const std::string& name, Value def, SettingOptions opts) {
    SettingDefinition d;
    d.name = name;
    d.default_value = std::move(def);
    d.category = category;
    d.display_name = make_display_name(name);
    d.min = opts.min;
    d.max = opts.max;
    d.step = opts.step;
    d.lowest = opts.lowest;
    d.highest = opts.highest;
    d.zero_allowed = opts.zero_allowed;
    d.options = std::move(opts.options);
    d.dependencies = std::move(opts.dependencies);
    d.game_version = std::move(opts.game_version);
    d.can_change_in_offical = opts.can_change_in_offical.value_or(true);
    // Makes the lock visible as an ordinary dependency, so code that evaluates dependencies needs
    // no special case for locked settings.
    if (!d.can_change_in_offical) d.dependencies["official_mode"] = Value(false);
    auto [it, inserted] = definitions.emplace(name, std::move(d));
    // For a repeated name the first definition wins. Leaving here keeps the name from appearing
    // twice in `order` or under a second category.
    if (!inserted) return;
    order.push_back(name);
    // The address stays good as more settings are added, because std::map does not move its
    // elements on insertion. A container that relocates them would break these pointers.
    by_category[category][name] = &it->second;
}

// Builds the default from the input schemes: a scheme that has no default for this input
// contributes no binding. An empty version list keeps the input out of the per-version `get_all`.
void State::add_input(const std::string& name, std::vector<int> versions) {
    std::vector<InputBinding> bindings;
    for (const auto& scheme : input_schemes::all()) {
        auto ids = scheme.defaults_of(name);
        if (!ids.empty()) bindings.push_back(InputBinding{scheme.name, std::move(ids)});
    }
    add_setting("Input", name, input_schemes::to_value(bindings), opts().versions(std::move(versions)));
}

// Defines the settings in the order `definition_order` reports, then fills the values. A setting
// without `versions` does not belong to a game version and is left out of the per-version
// `get_all`.
State::State() {
    const std::vector<int> all3 = {192, 20, 21};
    const std::vector<int> v21 = {21};
    const Value full("full");

    add_setting("Gameplay", "game_resolution_scale", Value(1), opts().range(1, 10, 1));
    add_setting("UI", "gui_scale", Value(1), opts().range(0.5, 2, 0.1));
    add_setting("UI", "area_based_gui_scale", Value(false));
    add_setting("UI", "background_preview", Value("minimal"), opts().choices({"minimal", "full"}));
    add_setting("UI", "background_preview_has_text", Value(false), opts().depends("background_preview", full));
    add_setting("UI", "in-game_buttons", Value(true));
    add_setting("Audio", "background_preview_music_volume", Value(0),
                opts().range(0, 1, 0.05).depends("background_preview", full));
    add_setting("Audio", "background_preview_sound_volume", Value(0),
                opts().range(0, 1, 0.05).depends("background_preview", full));
    add_setting("General", "preload_all_packs", Value(false));
    // Zero lies below the slider's 30, so `or_zero` has to admit it: 0 and 30 to 1001 are
    // accepted, while a stored 10 reads as 200.
    add_setting("Display", "fps_limit", Value(200), opts().range(30, 1001, 5).or_zero());
    add_setting("Display", "fullscreen", Value("windowed"), opts().choices({"exclusive", "borderless", "windowed"}));
    add_setting("Gameplay", "official_mode", Value(true), opts().versions(all3));
    add_setting("Audio", "sound_volume", Value(1), opts().range(0, 1, 0.05).versions(all3));
    add_setting("Audio", "music_volume", Value(1), opts().range(0, 1, 0.05).versions(all3));
    add_setting("Gameplay", "beatpulse", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "pulse", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "player_size", Value(7.3), opts().bounds(0.001, 1000).versions(all3).locked());
    add_setting("Gameplay", "player_speed", Value(9.45), opts().bounds(0, 1000).versions(all3).locked());
    add_setting("Gameplay", "player_focus_speed", Value(4.625), opts().bounds(0, 1000).versions(all3).locked());
    add_setting("Gameplay", "black_and_white", Value(false), opts().versions(all3).locked());
    add_setting("Gameplay", "3D_enabled", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "3D_multiplier", Value(1), opts().bounds(0, 100).versions(all3).locked());
    add_setting("Gameplay", "3D_max_depth", Value(100), opts().bounds(0, 1000).versions({192, 20}).locked());
    add_setting("Gameplay", "background", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "invincible", Value(false), opts().versions(all3).locked());
    add_setting("Gameplay", "rotation", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "messages", Value(true), opts().versions(all3).locked());
    add_setting("Audio", "sync_music_to_dm", Value(true), opts().versions({20, 21}));
    add_setting("Audio", "music_speed_mult", Value(1), opts().range(0.7, 1.3, 0.05).versions(v21));
    add_setting("Audio", "play_swap_sound", Value(true), opts().versions(v21));
    add_setting("Gameplay", "player_tilt_intensity", Value(1), opts().range(0, 5, 0.1).versions(v21));
    add_setting("Gameplay", "swap_blinking_effect", Value(true), opts().versions(v21));
    add_setting("Gameplay", "flash", Value(true), opts().versions(all3).locked());
    add_setting("Gameplay", "shaders", Value(true), opts().versions(v21).locked());
    add_setting("Gameplay", "camera_shake_mult", Value(1), opts().bounds(0, 100).versions(v21));
    add_setting("Gameplay", "text_scale", Value(1), opts().range(0.1, 4, 0.05).versions(v21));
    add_setting("Gameplay", "show_player_trail", Value(false), opts().versions(v21));
    add_setting("Gameplay", "player_trail_decay", Value(3),
                opts().range(0.5, 50, 2.5).depends("show_player_trail", Value(true)).versions(v21));
    add_setting("Gameplay", "player_trail_scale", Value(0.9),
                opts().range(0.05, 1, 0.05).depends("show_player_trail", Value(true)).versions(v21));
    add_setting("Gameplay", "player_trail_alpha", Value(35),
                opts().range(0, 255, 1).depends("show_player_trail", Value(true)).versions(v21));
    add_setting("Gameplay", "player_trail_has_swap_color", Value(true),
                opts().depends("show_player_trail", Value(true)).versions(v21));
    add_setting("Gameplay", "show_swap_particles", Value(true), opts().versions(v21));
    add_setting("", "server_url", Value("localhost"));
    add_setting("", "server_http_api_port", Value(8003), opts().bounds(1, 65535));
    add_setting("", "server_https_api_port", Value(8001), opts().bounds(1, 65535));
    add_input("right", all3);
    add_input("left", all3);
    add_input("focus", all3);
    add_input("swap", {20, 21});
    add_input("exit", all3);
    add_input("restart", all3);
    add_input("ui_up", {});
    add_input("ui_down", {});
    add_input("ui_right", {});
    add_input("ui_left", {});
    add_input("ui_click", {});
    add_input("ui_delete", {});
    add_input("ui_backspace", {});

    // Runs after the last definition so each one gets a value. Deep copies keep a binding list
    // edited in place from altering the default it came from.
    for (const auto& [name, d] : definitions) values[name] = d.default_value.deep_copy();

    // Worker threads never write to the save directory. A file in the folder's place is
    // reported by the start-up (global_config).
    if (is_main_thread() && !fs::exists(folder)) {
        try {
            fs::create_directory(folder);
        } catch (const fs::Error& e) {
            // A failure is logged and not thrown, so the settings can still be read;
            // `ensure_folder` tries again at the next profile write.
            logger("could not create the settings folder:", e.what());
        }
    }
}

// Each thread reaches its own State here. A value set in one thread is not seen in another, and
// generation numbers of different threads cannot be compared.
State& state() { return local<State>(); }

// The default's type decides what is accepted. A table counts only if it can be read as a binding
// list; the parsed list is thrown away, since just the success matters.
bool type_matches(const SettingDefinition& d, const Value& v) {
    switch (d.default_value.type()) {
        case Value::Type::boolean: return v.is_bool();
        case Value::Type::number: return v.is_number();
        case Value::Type::string: return v.is_string();
        case Value::Type::table: {
            std::vector<InputBinding> b;
            return input_schemes::from_value(v, b);
        }
        default: return true;
    }
}

// Whether a stored value of the right type is one the setting may take.
bool in_bounds(const SettingDefinition& d, const Value& v) {
    if (v.is_number()) {
        double x = v.as_number();
        // Has to come before the bounds, because a setting without bounds would otherwise let nan
        // or infinity through.
        if (!std::isfinite(x)) return false;
        if (d.zero_allowed && x == 0) return true;
        // A slider's steps summed in binary fractions may pass its end by a rounding error.
        auto slack = [](double bound) { return 1e-9 * std::max(1.0, std::abs(bound)); };
        // The slack is 1e-9 for bounds up to 1 in size and grows with larger ones: 1.0000000002
        // passes an upper bound of 1, 1.001 does not. A value within the slack is returned as
        // stored, not rounded to the bound.
        return (!d.lowest || x >= *d.lowest - slack(*d.lowest)) && (!d.highest || x <= *d.highest + slack(*d.highest));
    }
    // Text settings without options, such as server_url, take any text.
    if (v.is_string() && !d.options.empty()) {
        return std::find(d.options.begin(), d.options.end(), v.as_string()) != d.options.end();
    }
    return true;
}

bool official_mode_holds(const State& s) {
    // Looks at the stored value directly: a profile holding the text "off" here leaves the locks
    // on, and only a real false lifts them.
    auto it = s.values.find("official_mode");
    // A missing or non-boolean value reads as the default, which is on.
    return it == s.values.end() || !it->second.is_bool() || it->second.as_bool();
}

// Called first in the profile operations, so a call from another thread fails before a value or
// file has changed.
void require_main_thread() {
    if (!is_main_thread()) throw Error("settings profiles are only opened and written by the main thread");
}

// Repeated before each profile write, since the folder may have been removed after State was built
// or may never have been created.
void ensure_folder() {
    if (!fs::is_directory(folder)) fs::create_directory(folder);
}

// Makes a refused name fit for an error message: a line feed becomes \x0a. Bytes are taken as
// unsigned so those of UTF-8 text, 0x80 and above, are not mistaken for control characters.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Why a profile name is refused, empty when it is fine.
std::string name_problem(const std::string& name) {
    if (name.empty()) return "it is empty";
    // Counted in bytes: 250 plus the 5 of ".json" gives 255, the longest file name many file
    // systems take.
    if (name.size() > 250) return "it is too long";
    // Refused anywhere in the name, so "a..b" fails as well as "..".
    if (name.find("..") != std::string::npos) return "it contains \"..\"";
    for (unsigned char c : name) {
        // Both separators are refused on every platform, so a name is judged the same wherever the
        // profile is used.
        if (c == '/' || c == '\\') return "it contains a path separator";
        if (c == ':') return "it contains \":\"";
        if (c < 0x20 || c == 0x7F) return "it contains a control character";
    }
    return {};
}

// Expects a checked name and the main thread. It writes the whole value map and leaves
// `State::profile` to the caller.
void write_profile(const std::string& name) {
    ensure_folder();
    fs::write(profile_path(name), encode_values(state().values));
}

}  // namespace

// --- definitions

const std::map<std::string, SettingDefinition>& get_definitions() { return state().definitions; }

const std::map<std::string, std::map<std::string, const SettingDefinition*>>& get_definitions_by_category() {
    return state().by_category;
}

const std::vector<std::string>& definition_order() { return state().order; }

// The pointer stays valid as long as this thread's State, because definitions are not erased once
// added.
const SettingDefinition* find_definition(const std::string& name) {
    auto& defs = state().definitions;
    auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
}

// Attaches the handler in the calling thread's definitions only; other threads do not get it.
void set_change_handler(const std::string& name, ChangeHandler handler) {
    auto& defs = state().definitions;
    auto it = defs.find(name);
    if (it == defs.end()) throw Error("no setting named '" + name + "'");
    it->second.onchange = std::move(handler);
}

// Nothing in `set` calls this. Whoever stores a value and wants the effect runs the handler
// afterwards.
bool run_change_handler(const std::string& name, const Value& value) {
    const SettingDefinition* d = find_definition(name);
    if (!d || !d->onchange) return false;
    return d->onchange(value);
}

// --- values

void set_defaults() {
    State& s = state();
    ++s.generation;
    // Replaces the stored tables with new ones, so a binding list handed out by `get` earlier is
    // no longer connected to the setting.
    for (const auto& [name, d] : s.definitions) s.values[name] = d.default_value.deep_copy();
}

// A name without definition is stored too. `get` returns nil for it, but `save` writes it to the
// profile.
void set(const std::string& name, Value value) {
    State& s = state();
    ++s.generation;
    s.values[name] = std::move(value);
}

void touch() { ++state().generation; }

std::uint64_t generation() { return state().generation; }

// Decides in order: unknown name, unusable stored value, lock, stored value. The typed getters
// build on this, so a new rule about which value applies belongs here.
Value get(const std::string& name) {
    State& s = state();
    auto dit = s.definitions.find(name);
    if (dit == s.definitions.end()) return Value();
    const SettingDefinition& d = dit->second;
    auto vit = s.values.find(name);
    if (vit == s.values.end() || !type_matches(d, vit->second) || !in_bounds(d, vit->second)) {
        // A copy, so editing the result changes neither the default nor the stored value.
        return d.default_value.deep_copy();
    }
    // With official mode on, a stored player_speed of 5 reads as 9.45; once it is off, the same
    // stored 5 is returned. The stored value is not touched, so switching modes loses nothing.
    if (!d.can_change_in_offical && official_mode_holds(s) && !(vit->second == d.default_value)) {
        return d.default_value.deep_copy();
    }
    return vit->second;
}

namespace {
// Turns a mistyped name into an Error, where `get` alone would return nil and the caller would
// silently go on with a fallback.
const SettingDefinition& require_definition(const std::string& name) {
    const SettingDefinition* d = find_definition(name);
    if (!d) throw Error("no setting named '" + name + "'");
    return *d;
}
}  // namespace

// `get` already returns a value of the default's type, so the fallback matters only when a setting
// of another type is asked for: get_bool("gui_scale") gives the truth of its default.
bool get_bool(const std::string& name) {
    const auto& d = require_definition(name);
    Value v = get(name);
    return v.is_bool() ? v.as_bool() : d.default_value.truthy();
}

// Asking for a setting that is not a number, such as "fullscreen", gives 0.
double get_number(const std::string& name) {
    const auto& d = require_definition(name);
    Value v = get(name);
    if (v.is_number()) return v.as_number();
    return d.default_value.is_number() ? d.default_value.as_number() : 0.0;
}

// Asking for a setting that is not text, such as "fps_limit", gives an empty string and not the
// number as text.
std::string get_string(const std::string& name) {
    const auto& d = require_definition(name);
    Value v = get(name);
    if (v.is_string()) return v.as_string();
    return d.default_value.is_string() ? d.default_value.as_string() : std::string();
}

// For an input setting, `get` has already swapped a list that cannot be read for the default, so
// the result of `from_value` is not looked at again.
std::vector<InputBinding> get_bindings(const std::string& name) {
    require_definition(name);
    std::vector<InputBinding> out;
    input_schemes::from_value(input_schemes::ordered(get(name)), out);
    return out;
}

Values& get_all() {
    State& s = state();
    // Counted at the call, before the caller writes. A reference that is kept and written to later
    // needs `touch`, or a cache refreshed in between stays stale.
    ++s.generation;  // the caller may change what it gets
    return s.values;
}

Values get_all(const Value& game_version) {
    if (!game_version.is_number()) throw Error("game_version should be a number");
    double version = game_version.as_number();
    State& s = state();
    Values out;
    for (const auto& name : s.order) {
        const SettingDefinition& d = s.definitions.at(name);
        // Compared as doubles, so 20.5 matches nothing and gives an empty map. An empty version
        // list matches no version.
        bool takes = std::any_of(d.game_version.begin(), d.game_version.end(), [&](int v) { return v == version; });
        if (!takes) continue;
        // Read through `get`, so locks and defaults are already applied: the result is what the
        // game should run with, not what is stored.
        Value v = get(name);
        out[name] = v.is_table() ? input_schemes::ordered(v) : v;
    }
    return out;
}

// --- profiles

std::string encode_values(const Values& values) {
    const State& s = state();
    // Takes the values as stored, not through `get`. An out-of-range number or a locked setting's
    // own value thus survives being opened and saved.
    Value t = Value::table();
    for (const auto& [name, v] : values) {
        auto dit = s.definitions.find(name);
        // Only settings defined as input are put into scheme order; a stored name without
        // definition is written as it is.
        bool binding = dit != s.definitions.end() && dit->second.category == "Input";
        t.set(Value(name), binding ? input_schemes::ordered(v) : v);
    }
    return config_json::encode(t);
}

bool is_valid_profile_name(const std::string& name) { return name_problem(name).empty(); }

void check_profile_name(const std::string& name) {
    std::string why = name_problem(name);
    if (!why.empty()) throw Error("invalid profile name '" + printable(name) + "': " + why);
}

// Leaves the original in place for the caller to overwrite. The new name no longer ends in
// ".json", so `list_profiles` does not offer the copy as a profile.
std::string move_aside(const std::string& path) {
    std::string target = path + ".broken";
    for (int n = 2; fs::exists(target); ++n) target = path + ".broken." + std::to_string(n);
    // Copied first, so a failure leaves the original where it was.
    fs::write(target, fs::read(path));
    return target;
}

void create_profile(const std::string& name) {
    require_main_thread();
    check_profile_name(name);
    if (fs::exists(profile_path(name))) throw Error("profile with name '" + name + "' already exists!");
    // The new profile starts with the current values, not the defaults. Writing comes before the
    // switch, so if it fails the former profile stays the open one.
    write_profile(name);
    state().profile = name;
}

void open_profile(const std::string& name) {
    require_main_thread();
    check_profile_name(name);
    std::string path = profile_path(name);
    if (!fs::exists(path)) throw Error("profile with name '" + name + "' doesn't exist!");
    State& s = state();
    // A file that cannot be read is left alone (it may be fine once it can be read again), and
    // nothing changes here.
    std::string text = fs::read(path);
    // Needed before the file's values are laid over: a setting the file lacks would otherwise keep
    // the value of the profile open before.
    set_defaults();
    std::string problem;
    std::optional<Value> parsed = config_json::decode_object(text, problem);
    if (!parsed) {
        // Done before the file is overwritten below, so the unreadable text is kept under another
        // name.
        std::string aside = move_aside(path);
        logger("settings profile", path, "could not be parsed:", problem, "moved to", aside,
               "and replaced by the default settings");
        s.profile = name;
        write_profile(name);
        return;
    }
    ++s.generation;
    // Values go in unchecked, since `get` judges them at each read. Names without definition are
    // kept as well and written back on the next save.
    for (const auto& [k, v] : parsed->as_table().hash) {
        if (k.is_string()) s.values[k.as_string()] = v;
    }
    s.profile = name;
}

std::optional<std::string> get_profile() { return state().profile; }

// A file that is already gone is no error, but one that cannot be removed throws before anything
// here changes. Afterwards no profile is open, so `save` throws until one is opened or created.
void delete_profile(const std::string& name) {
    require_main_thread();
    check_profile_name(name);
    std::string path = profile_path(name);
    if (fs::exists(path) && !fs::remove(path)) throw Error("could not delete profile '" + name + "'");
    state().profile.reset();
    set_defaults();
}

std::vector<std::string> list_profiles() {
    std::vector<std::string> out;
    const std::string ending = ".json";
    for (const auto& item : fs::list(folder)) {
        // The item must be longer than the ending itself: "a.json" gives "a", while a bare ".json"
        // would give an empty name.
        if (item.size() <= ending.size() || item.compare(item.size() - ending.size(), ending.size(), ending) != 0) {
            continue;
        }
        std::string name = item.substr(0, item.size() - ending.size());
        // Applies the same name rule as `open_profile`, so a listed name is not refused there. The
        // name is checked before a path is built from it, and a folder named like a profile is
        // skipped.
        if (!is_valid_profile_name(name) || fs::is_directory(profile_path(name))) continue;
        out.push_back(std::move(name));
    }
    return out;
}

// Replaces the open profile's file with all stored values; nothing else here saves a change made
// through `set`.
void save() {
    require_main_thread();
    State& s = state();
    if (!s.profile) throw Error("no settings profile is open");
    write_profile(*s.profile);
}

// --- threads

bool is_main_thread() {
    const auto& role = local<ThreadRole>();
    if (role.main) return *role.main;
    return std::this_thread::get_id() == first_thread;
}

// Affects the calling thread only. Call it before this thread's State is built, because the
// constructor asks `is_main_thread` whether to create the folder.
void set_main_thread(bool main) { local<ThreadRole>().main = main; }

}  // namespace qv::config
