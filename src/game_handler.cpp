/*
 * Runs one selected game at a time from a shared `State`. `load` connects input and setting
 * handlers, `init` imports the packs and initialises the games, and `set_version` selects a game.
 * A preview, a recorded attempt or a replay then starts it, each setting up its own volumes, death
 * callback and input mode. `update` turns elapsed time into fixed ticks and `draw` puts the game
 * into the window, directly or through a canvas of the game's aspect ratio. Settings that a replay
 * replaces are remembered and put back at its death, at `stop` or before the next start.
 */
#include "game_handler.hpp"

#include <cstdio>
#include <map>
#include <unordered_map>

#include "args.hpp"
#include "asset_access.hpp"
#include "audio/audio.hpp"
#include "compat/music.hpp"
#include "config.hpp"
#include "context.hpp"
#include "game_handler/games.hpp"
#include "game_handler/profile.hpp"
#include "input.hpp"
#include "input_schemes.hpp"
#include "log.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/graphics.hpp"
#include "platform/timer.hpp"
#include "platform/window.hpp"

namespace qv::game_handler {

using replay::Replay;

namespace {

const log::Logger& logger() {
    static const log::Logger l("game_handler");
    return l;
}

// `game` and `version` are set and cleared together, so a selected game implies a version. The
// `last_` fields serve `retry`. `clock` is the time up to which ticks have been run, `scale` the
// share of the window's width and height the game area takes, and `resumed` marks a preview that
// took over a game already running.
struct State {
    bool loaded = false;
    bool games_registered = false;
    bool initialised = false;
    std::map<int, std::shared_ptr<GameModule>> games;
    std::shared_ptr<GameModule> game;
    std::optional<int> version;
    std::optional<int> last_version;
    std::string last_pack, last_level;
    Value last_level_settings;
    bool replaying = false;
    bool resumed = false;
    double clock = 0;
    std::pair<double, double> scale{1, 1};
    std::shared_ptr<platform::Canvas> canvas;
    std::function<void()> onupdate;
    UiHooks ui;
    std::function<double()> now = platform::timer::now;
    double frame_duration = 0;
    // Stored values of the settings a running replay replaced: name -> value (nothing: the
    // name had no stored value).
    std::vector<std::pair<std::string, std::optional<Value>>> remembered;
};

State& state() { return local<State>(); }

bool headless() { return args::headless(); }

bool replay_viewer() {
    // When the arguments can't be had, this counts as not being the viewer instead of failing the
    // pack import that asks.
    try {
        return args::get().replay_viewer;
    } catch (const args::Error&) {
        return false;
    }
}

// Runs before each change or look-up of the games, so a module given to `register_game` replaces
// the built-in one, and a built-in one that was unregistered does not come back later.
void ensure_games(State& s) {
    if (s.games_registered) return;
    s.games_registered = true;
    for (auto& [version, game] : games::builtin()) s.games.emplace(version, std::move(game));
}

// Returns the slot in the state, not a copy. The starts copy the pointer, which keeps their module
// alive if another game is selected while they wait.
std::shared_ptr<GameModule>& game_or_throw() {
    State& s = state();
    if (!s.game) throw Error("No game selected");
    return s.game;
}

// The game's start; an error it raises before its first wait keeps its own message (instead of
// reaching the handler's caller as a bare "Uncaught error in promise").
async::promise start_game(GameModule& game, const std::string& pack, const std::string& level, const Value& settings) {
    try {
        return game.start(pack, level, settings);
    } catch (const async::UncaughtError& e) {
        // Only a string as first value becomes the message; any other error goes on unchanged.
        if (!e.values().empty() && e.values()[0].is_string()) throw Error(e.values()[0].as_string());
        throw;
    }
}

void run_tick(GameModule& game) {
    game.update(1 / game.tickrate);
    // The end of the attempt is reported before a requested stop is carried out. The request is
    // only acted on here, after `update` has returned, and the flag is cleared first so that it
    // counts once.
    game.report_attempt_end();
    if (game.stop_requested) {
        game.stop_requested = false;
        stop();
    }
    // Closes the tick for the input gate even when the game has just been stopped.
    input::end_tick();
}

// Puts back the settings a replay applied, once.
void restore_settings(State& s) {
    if (s.remembered.empty()) return;
    // The list is taken out and emptied before anything is put back, so a second call finds
    // nothing to do.
    auto remembered = std::move(s.remembered);
    s.remembered.clear();
    auto& stored = config::get_all();
    for (auto& [name, value] : remembered) {
        // A name without a stored value before the replay is erased again rather than given a
        // value; it would otherwise count as set by the player.
        if (value) stored[name] = std::move(*value);
        else stored.erase(name);
    }
}

// Needs an empty `remembered`, which is why `replay_start_impl` restores first: the values of an
// earlier replay would otherwise be remembered as the player's own.
void apply_replay_settings(State& s, const Replay& replay) {
    config::Values current = config::get_all(Value(replay.game_version));
    Value version_settings = Value::table();
    for (const auto& [name, value] : current) version_settings.set(Value(name), value);
    auto& stored = config::get_all();
    for (auto& [name, value] : replay.applicable_config(version_settings)) {
        // The old value has to be read before `config::set` replaces it.
        auto it = stored.find(name);
        s.remembered.emplace_back(name, it == stored.end() ? std::nullopt : std::optional<Value>(it->second));
        config::set(name, value);
    }
}

// The death callback runs at most once per start: the game calls it at the death and the
// "exit" and "restart" keys call it too, which would otherwise save one attempt twice.
std::function<void()> once(std::function<void()> f) {
    // The flag is shared, so copies of the returned function count as one. It is cleared before
    // `f` runs, which also stops a call made from inside `f`. Each start wraps its callback anew
    // and so gets a fresh flag.
    auto pending = std::make_shared<bool>(true);
    return [pending, f = std::move(f)] {
        if (!*pending) return;
        *pending = false;
        f();
    };
}

// Ends a recorded attempt: stops the recording, then saves the pack's data and the score. The game
// owns the callback that leads here, so it is held weakly; a strong pointer would make the two
// keep each other alive.
void record_death(std::weak_ptr<GameModule> weak_game, std::shared_ptr<Replay> replay, std::string pack_id) {
    auto game = weak_game.lock();
    if (!game) return;
    platform::window::set_cursor_visible(true);
    input::record_stop();
    // Has to come before `persistent_data` is stored below, so that the profile gets what this
    // attempt changed.
    game->update_save_data();
    // The replay keeps the record the attempt started with (laid in at its start); the profile
    // takes the one it ended with, for the next attempt.
    if (!game->persistent_data.is_nil()) profile::store_data(pack_id, game->persistent_data);
    // The replay keeps the plain score, while the profile prefers the timed one if there is one.
    // With a score of 1000 and a timed score of 42.5, the replay holds 1000 and the profile is
    // given 42.5.
    replay->score = game->get_score().score;
    std::optional<double> timed = game->get_timed_score();
    profile::save_score(timed ? *timed : game->get_score().score, *replay);
}

// Requests the data of each listed pack ahead of its use, without waiting for the results. Entries
// lacking a numeric version or a text id or folder name are passed over.
void preload(const Value& register_list) {
    if (!register_list.is_table()) return;
    auto& a = asset_access::current();
    for (const Value& pack : register_list.as_table().array) {
        if (!pack.is_table()) continue;
        const Value& v = pack.get("game_version");
        const Value& id = pack.get("id");
        const Value& folder = pack.get("folder_name");
        if (!v.is_number() || !id.is_string() || !folder.is_string()) continue;
        std::string version = log::format_number(v.as_number());
        // The full load is keyed by pack id and the preview data by folder name, both behind the
        // version, so equal names in two versions stay apart.
        a.request(version + "_" + id.as_string(), "pack.compat.full_load", {v, id});
        a.request("preview_data_" + version + "_" + folder.as_string(), "pack.compat.preview_data", {v, folder});
    }
}

void register_changed(const Value& register_list) {
    // Cleared first, so that packs no longer in the register disappear; this also makes a repeated
    // import harmless.
    data::clear();
    data::import_packs(register_list);
    if (config::get_bool("preload_all_packs") && !replay_viewer()) preload(register_list);
}

// Previews use the whole window, and its size is asked for at each call.
class WindowTarget : public DrawTarget {
public:
    std::pair<int, int> dimensions() const override { return platform::window::size(); }
};

// Holds only a reference, so the canvas has to outlive the target; `draw` keeps a shared pointer
// to it for that time.
class CanvasTarget : public DrawTarget {
public:
    explicit CanvasTarget(const platform::Canvas& c) : c_(c) {}
    std::pair<int, int> dimensions() const override { return {c_.width(), c_.height()}; }

private:
    const platform::Canvas& c_;
};

// How many window pixels one canvas pixel spans in each direction. At 2, a 1600 pixel wide area
// gets an 800 pixel wide canvas, drawn at double size. Values below 1 count as 1.
double resolution_scale() {
    double r = config::get_number("game_resolution_scale");
    return r >= 1 ? r : 1;
}

// The gate's view of the bindings: one converted list per setting, made again when the stored
// settings have changed since it was checked (replays set values; an in-place edit of a binding
// list is followed by `config::touch`) and the setting's value no longer equals the copy it
// was made from. Until then a read costs one look-up.
class BindingCache {
public:
    // Returns null for a name that is no setting of the Input category. Otherwise the pointer
    // leads into the cache and its list stays as it is until a changed value makes the entry anew.
    const std::vector<input::Binding>* get(const std::string& name) {
        const std::uint64_t generation = config::generation();
        if (generation != generation_) {
            // Entries are marked, not dropped: after a change to some other setting, the
            // comparison below finds the value equal and the converted list is kept.
            for (auto& [n, e] : entries_) e.checked = false;
            generation_ = generation;
        }
        auto it = entries_.find(name);
        if (it != entries_.end() && it->second.checked) return it->second.is_binding ? &it->second.bindings : nullptr;
        const config::SettingDefinition* d = config::find_definition(name);
        // The negative answer is cached too, so asking for such a name again costs one look-up
        // until the next change.
        if (!d || d->category != "Input") {
            Entry& e = entries_[name];
            e = Entry{};
            e.checked = true;
            return nullptr;
        }
        Value current = config::get(name);
        if (it == entries_.end() || !it->second.is_binding || !(it->second.source == current)) {
            Entry e;
            // A deep copy, because binding lists can be edited in place: a shared table would
            // change along with the setting and always compare equal.
            e.source = current.deep_copy();
            e.is_binding = true;
            std::vector<input_schemes::InputBinding> parsed;
            // A value that can't be parsed leaves the list empty, which is still a binding (one
            // without keys) and not null.
            if (input_schemes::from_value(current, parsed)) {
                for (auto& b : parsed) {
                    std::vector<std::string> ids;
                    for (const auto& id : b.ids) ids.push_back(input_schemes::id_text(id));
                    e.bindings.emplace_back(b.scheme, std::move(ids));
                }
            }
            it = entries_.insert_or_assign(name, std::move(e)).first;
        }
        it->second.checked = true;
        return &it->second.bindings;
    }

private:
    struct Entry {
        Value source;
        std::vector<input::Binding> bindings;
        bool is_binding = false;  // the name is a setting of the Input category
        bool checked = false;     // compared with the settings of `generation_`
    };
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t generation_ = 0;
};

bool scheme_is_down(const std::string& scheme_name, const std::string& id) {
    const input_schemes::InputScheme* scheme = input_schemes::get(scheme_name);
    // A binding may name a scheme that does not exist; it then counts as not pressed.
    if (!scheme) return false;
    // Bindings keep ids as text; the mouse and touch schemes and the digit keys take numbers.
    if (scheme_name != "keyboard" || (id.size() == 1 && id[0] >= '0' && id[0] <= '9')) {
        char* end = nullptr;
        double n = std::strtod(id.c_str(), &end);
        // The whole id has to be a number: "1" passes, "1a" does not. An empty id would also leave
        // `end` at the terminator, hence the last test. Ids that fail go on as text.
        if (end && *end == '\0' && !id.empty()) {
            // A digit key may be known by its text or its number, so "5" is tried both ways.
            if (scheme_name == "keyboard") return scheme->is_down(Value(id)) || scheme->is_down(Value(n));
            return scheme->is_down(Value(n));
        }
    }
    return scheme->is_down(Value(id));
}

void connect_input_gate() {
    // Owned by the function stored below, so the cache lives as long as the input sources do.
    auto cache = std::make_shared<BindingCache>();
    input::Sources sources;
    sources.bindings = [cache](const std::string& name) { return cache->get(name); };
    sources.is_down = scheme_is_down;
    bool is_headless = headless();
    sources.buttons_enabled = [is_headless] { return !is_headless && config::get_bool("in-game_buttons"); };
    input::set_sources(std::move(sources));
}

void attach_change_handlers() {
    // The canvas size depends on this setting, so a change is handled like a resize at the present
    // window size, which makes the canvas anew.
    config::set_change_handler("game_resolution_scale", [](const Value&) {
        auto [w, h] = platform::window::size();
        process_event("resize", {Value(w), Value(h)});
        return false;
    });
    config::set_change_handler("background_preview_music_volume", [](const Value& v) {
        if (v.is_number()) set_volume(v.as_number(), std::nullopt);
        return false;
    });
    config::set_change_handler("background_preview_sound_volume", [](const Value& v) {
        if (v.is_number()) set_volume(std::nullopt, v.as_number());
        return false;
    });
    config::set_change_handler("music_speed_mult", [](const Value&) {
        State& s = state();
        // The setting may change before any other call has registered the games.
        ensure_games(s);
        auto it = s.games.find(21);
        if (it != s.games.end()) it->second->refresh_music_pitch();
        return false;
    });
}

}  // namespace

void load() {
    State& s = state();
    if (s.loaded) return;
    s.loaded = true;
    for (int version : {192, 20, 21}) {
        std::string folder = "packs" + std::to_string(version);
        // Each folder has its own try block, so one that can't be created is logged and the others
        // are still made.
        try {
            if (!platform::fs::is_directory(folder)) platform::fs::create_directory(folder);
        } catch (const std::exception& e) {
            logger()("could not create the folder", folder, e.what());
        }
    }
    connect_input_gate();
    attach_change_handlers();
    // The game canvas is made on a "resize" event, and without it `draw` has nothing to show
    // outside previews, so the starting size is sent as such an event.
    if (!headless() && platform::window::is_open()) {
        auto [w, h] = platform::window::size();
        platform::events::push("resize", {Value(w), Value(h)});
    }
}

void register_game(int version, std::shared_ptr<GameModule> game) {
    State& s = state();
    ensure_games(s);
    // A game already selected stays the old module until `set_version` is called again.
    s.games[version] = std::move(game);
}

void unregister_game(int version) {
    State& s = state();
    ensure_games(s);
    s.games.erase(version);
    // `last_version` is kept, so a later `retry` reports the version as unsupported.
    if (s.version == version) {
        s.game.reset();
        s.version.reset();
    }
}

std::shared_ptr<GameModule> current_game() { return state().game; }
std::optional<int> current_version() { return state().version; }

async::promise init() {
    State& s = state();
    ensure_games(s);
    // The listener is added once, however often `init` is called, while the register is requested
    // and the games are initialised each time.
    if (!s.initialised) {
        s.initialised = true;
        asset_access::current().listen("pack_level_data", register_changed);
    }
    async::Values reg = co_await asset_access::current().request("pack_level_data", "pack.load_register", {});
    // The first value may arrive before the listener saw it; importing again is harmless.
    if (!reg.empty() && reg[0].is_table()) register_changed(reg[0]);
    // The pointers are copied first because the map may change while one of the games is being
    // initialised. The map alone would give 20, 21, 192; here 192 comes first, then 20 and 21,
    // then any other version in rising order. Each game waits for the one before it.
    std::vector<std::shared_ptr<GameModule>> order;
    for (int version : {192, 20, 21}) {
        auto it = state().games.find(version);
        if (it != state().games.end()) order.push_back(it->second);
    }
    for (auto& [version, game] : state().games) {
        if (version != 192 && version != 20 && version != 21) order.push_back(game);
    }
    for (auto& game : order) co_await game->init();
    co_return async::Results{};
}

void set_volume(std::optional<double> music, std::optional<double> sound) {
    if (music) compat::music::update_volume(*music);
    if (sound) audio::set_sound_volume(*sound);
}

void set_version(int version) {
    State& s = state();
    ensure_games(s);
    // Looked up before anything is assigned, so an unknown version leaves the present selection in
    // place.
    auto it = s.games.find(version);
    if (it == s.games.end()) {
        throw Error("Game with version '" + log::format_number(version) + "' does not exist or is unsupported.");
    }
    s.game = it->second;
    s.version = version;
    s.last_version = version;
}

async::promise preview_start(std::string pack_id, std::string level_id, Value level_settings, bool is_retry,
                             bool resume) {
    State& s = state();
    // Tested before any state changes, so a refused resume leaves settings, volumes and mode
    // alone.
    if (resume && !is_running()) throw Error("cannot resume game as preview if no game is running");
    restore_settings(s);
    std::shared_ptr<GameModule> game = game_or_throw();
    set_volume(config::get_number("background_preview_music_volume"),
               config::get_number("background_preview_sound_volume"));
    s.replaying = false;
    game->preview_mode = true;
    // Without a callback a death in a preview saves neither score nor replay; after a resume this
    // also drops the callback of the attempt taken over.
    game->death_callback = nullptr;
    game->persistent_data = Value();
    s.resumed = resume;
    // A resumed game keeps its progress and clock: it is already running and only changes its
    // mode.
    if (!resume) {
        game->first_play = !is_retry;
        co_await start_game(*game, pack_id, level_id, level_settings);
        // Set after the wait, so that loading time is not made up for with a burst of ticks in the
        // next `update`.
        state().clock = state().now();
        run_tick(*game);
    }
    co_return async::Results{};
}

// Starts an attempt that is recorded and saved at its death. The replay is shared between the
// input gate, which gets it before recording begins, and the death callback, which saves it.
async::promise record_start(std::string pack_id, std::string level_id, Value level_settings, bool is_retry) {
    State& s = state();
    restore_settings(s);
    std::shared_ptr<GameModule> game = game_or_throw();
    s.resumed = false;
    s.replaying = false;
    set_volume(config::get_number("music_volume"), config::get_number("sound_volume"));
    game->preview_mode = false;
    auto replay = std::make_shared<Replay>();
    game->death_callback = once([weak = std::weak_ptr<GameModule>(game), replay, pack_id] {
        record_death(weak, replay, pack_id);
    });
    // Loaded before the replay is filled in, which needs the record as it stands at the start.
    game->persistent_data = profile::get_data(pack_id);
    bool first_play = !is_retry;
    int version = *s.version;
    config::Values settings = config::get_all(Value(version));
    Value config_table = Value::table();
    for (auto& [name, value] : settings) config_table.set(Value(name), std::move(value));
    // The replay and `retry` thereby hold a table even if the caller gave no settings.
    if (!level_settings.is_table()) level_settings = Value::table();
    input::set_replay(replay);
    replay->set_game_data(version, config_table, first_play, profile::get_current_profile().value_or(""), pack_id,
                          level_id, level_settings);
    // A deep copy, since the game may change its own table during the attempt and a replay has to
    // begin from the state before that.
    if (!game->persistent_data.is_nil()) replay->data.set(Value("persistent_data"), game->persistent_data.deep_copy());
    game->first_play = first_play;
    // Recording is on before the game starts, so input read during the start and the first tick is
    // not missed.
    input::record_start();
    co_await start_game(*game, pack_id, level_id, level_settings);
    State& after = state();
    after.clock = after.now();
    run_tick(*game);
    // Kept for `retry`; a start that throws does not get here and leaves the earlier values.
    after.last_pack = pack_id;
    after.last_level = level_id;
    after.last_level_settings = level_settings;
    platform::window::set_cursor_visible(false);
    co_return async::Results{};
}

// Not a coroutine itself: having nothing to retry, or a version that is gone, throws straight at
// the caller and not through the promise.
async::promise retry() {
    State& s = state();
    stop();
    if (!s.last_version) throw Error("Nothing to retry");
    set_version(*s.last_version);
    return record_start(s.last_pack, s.last_level, s.last_level_settings, true);
}

namespace {

// Plays a replay from a file or from memory; a given path wins over `replay`. The player's
// settings come back first, so the volumes are read from them and not from an earlier replay.
async::promise replay_start_impl(std::optional<std::string> path, std::shared_ptr<Replay> replay) {
    State& s = state();
    restore_settings(s);
    s.resumed = false;
    s.replaying = true;
    set_volume(config::get_number("music_volume"), config::get_number("sound_volume"));
    if (path) replay = std::make_shared<Replay>(Replay::from_file(*path));
    if (!replay) throw Error("No replay to start");
    // The replay decides the version, so no game has to be selected beforehand.
    if (!s.version || *s.version != replay->game_version) set_version(replay->game_version);
    std::shared_ptr<GameModule> game = s.game;
    game->preview_mode = false;
    // Stays nil when the replay has no such data; `record_start` leaves the key out if the attempt
    // began without any.
    Value persistent;
    if (replay->data.is_table()) persistent = replay->data.get("persistent_data");
    game->persistent_data = persistent;
    input::set_replay(replay);
    game->first_play = replay->first_play;
    // Done before the start, because the game has to see the recorded settings from its first step
    // on.
    apply_replay_settings(s, *replay);
    // A death in a replay saves no score; it only ends the playback and returns the player's
    // settings.
    game->death_callback = once([] {
        input::replay_stop();
        restore_settings(state());
    });
    input::replay_start();
    Value level_settings;
    if (replay->data.is_table()) level_settings = replay->data.get("level_settings");
    // A replay without level settings gets an empty table, which is also laid into its data so
    // that both agree.
    if (!level_settings.is_table()) {
        level_settings = Value::table();
        if (replay->data.is_table()) replay->data.set(Value("level_settings"), level_settings);
    }
    co_await start_game(*game, replay->pack_id, replay->level_id, level_settings);
    State& after = state();
    // `run_until_death` ticks without looking at the clock, so a headless run can do without it.
    if (!headless()) after.clock = after.now();
    run_tick(*game);
    co_return async::Results{};
}

}  // namespace

async::promise replay_start(const std::string& path) { return replay_start_impl(path, nullptr); }
async::promise replay_start(std::shared_ptr<Replay> replay) { return replay_start_impl(std::nullopt, std::move(replay)); }

// Also ends the hold a replay has on the settings; when none are remembered, that part does
// nothing.
void stop() {
    State& s = state();
    if (s.game) s.game->stop();
    restore_settings(s);
}

// Stays true after the replay has ended or was stopped, until a preview or a recorded attempt is
// started.
bool is_replaying() { return state().replaying; }

// Handles resizes and the "exit" and "restart" keys itself, then passes the event on to a running
// game. The keys act only in a recorded attempt, neither in previews nor in replays.
void process_event(const std::string& name, const std::vector<Value>& args) {
    State& s = state();
    if (name == "resize") {
        // The window is asked for its size; the event's own arguments only reach the game. The
        // canvas is made anew before the game hears of the resize.
        auto [w, h] = platform::window::size();
        set_game_dimensions(w, h);
    } else if (name == "customkeydown" && !args.empty() && args[0].is_string() && is_running() &&
               !input::is_replaying() && !s.game->preview_mode) {
        const std::string& key = args[0].as_string();
        // With the death overlay open, the keys press its buttons (2 for "exit", 1 for "restart")
        // instead of ending the attempt here.
        bool overlay = s.ui.death_overlay_open && s.ui.death_overlay_open();
        if (key == "exit") {
            if (overlay) {
                if (s.ui.click_death_overlay) s.ui.click_death_overlay(2);
            } else {
                std::shared_ptr<GameModule> game = s.game;
                // Called before `stop`, so that the score is taken from the attempt while it still
                // runs. If the death has already been recorded, the call does nothing.
                if (game->death_callback) game->death_callback();
                stop();
                if (s.ui.refresh_score) s.ui.refresh_score();
                if (s.onupdate) s.onupdate();
            }
        } else if (key == "restart") {
            if (overlay) {
                if (s.ui.click_death_overlay) s.ui.click_death_overlay(1);
            } else {
                std::shared_ptr<GameModule> game = s.game;
                if (game->death_callback) game->death_callback();
                stop();
                retry();
            }
        }
    }
    // Tested afresh, as the key handling above may have stopped or restarted the game.
    if (s.game && s.game->running) {
        if (auto f = s.game->event_function(name)) f(args);
    }
}

// Fits the largest area of the game's aspect ratio into the window and makes a canvas for it. A
// window half as wide as `aspect_ratio` times its height gets the scale {1, 0.5}: full width, half
// the height, which leaves bars above and below.
void set_game_dimensions(int width, int height) {
    State& s = state();
    double w = width, h = height;
    if (w < h * aspect_ratio) {
        s.scale = {1, w / (aspect_ratio * h)};
    } else {
        s.scale = {h * aspect_ratio / w, 1};
    }
    double r = resolution_scale();
    auto cw = static_cast<long long>(w * s.scale.first / r);
    auto ch = static_cast<long long>(h * s.scale.second / r);
    // A minimised window (or no window) has no game area to draw into.
    if (cw < 1 || ch < 1 || !(s.scale.first > 0) || !(s.scale.second > 0)) {
        s.canvas.reset();
        return;
    }
    // A new canvas each time; a `draw` in progress holds on to the one it began with.
    s.canvas = std::make_shared<platform::Canvas>(static_cast<int>(cw), static_cast<int>(ch), canvas_msaa);
}

std::pair<int, int> get_game_dimensions() {
    State& s = state();
    if (s.game && s.game->preview_mode) return platform::window::size();
    if (!s.canvas) return {0, 0};
    // Back from canvas to window pixels. Fractions are cut off, so the result can be a little
    // smaller than the area: 801 pixels at scale 2 give a canvas of 400 and a result of 800.
    double r = resolution_scale();
    return {static_cast<int>(s.canvas->width() * r), static_cast<int>(s.canvas->height() * r)};
}

std::pair<double, double> get_game_position() {
    State& s = state();
    if (s.game && s.game->preview_mode) return {0, 0};
    auto [w, h] = platform::window::size();
    double W = w, H = h;
    // Centres the area: in a window 1000 pixels wide with a scale of 0.5, it begins at 250.
    return {(W - W * s.scale.first) / 2, (H - H * s.scale.second) / 2};
}

std::pair<double, double> get_scale() { return state().scale; }
std::shared_ptr<platform::Canvas> get_canvas() { return state().canvas; }

void save_score() {
    std::shared_ptr<GameModule> game = game_or_throw();
    // Takes the replay held by the input gate, unlike the death callback, which has its own
    // pointer, and sets both scores in the same way.
    std::shared_ptr<Replay> replay = input::get_replay();
    if (!replay) throw Error("No replay to save");
    replay->score = game->get_score().score;
    std::optional<double> timed = game->get_timed_score();
    profile::save_score(timed ? *timed : game->get_score().score, *replay);
}

void update(bool ensure_tickrate) {
    State& s = state();
    // The copy keeps the module alive if a callback below selects or unregisters a game.
    std::shared_ptr<GameModule> game = s.game;
    if (!game || !game->running) return;
    if (ensure_tickrate) {
        double now = s.now();
        // Runs the ticks that are due and carries the rest over: at 100 ticks a second and 0.035
        // seconds behind, three ticks run and 0.005 seconds remain. `now` is read once, so the
        // loop ends even when ticks take longer than the time they stand for.
        while (now - s.clock >= 1 / game->tickrate) {
            s.clock += 1 / game->tickrate;
            run_tick(*game);
            // Drops the backlog, so time the game does not want counted is not made up for with
            // ticks.
            if (game->reset_timings) s.clock = s.now();
            if (s.onupdate && !game->preview_mode) s.onupdate();
            // A tick can end the game, and the remaining due ticks must not run on a stopped one.
            if (!game->running) break;
        }
    } else {
        // One tick per call, whatever the clock says; the caller sets the pace.
        run_tick(*game);
        if (s.onupdate && !game->preview_mode) s.onupdate();
    }
}

namespace {

// Whether the game canvas, drawn where draw() puts it, would cover exactly the whole `target`
// canvas with one sample pattern: same size and multisampling, at (0, 0), unscaled.
bool covers_exactly(const platform::Canvas& canvas, const platform::Canvas* target) {
    if (!target || target == &canvas || target->width() != canvas.width() || target->height() != canvas.height() ||
        target->msaa() != canvas.msaa() || resolution_scale() != 1) {
        return false;
    }
    return get_game_position() == std::make_pair(0.0, 0.0);
}

}  // namespace

void draw(std::optional<double> frametime) {
    namespace gfx = platform::graphics;
    State& s = state();
    std::shared_ptr<GameModule> game = s.game;
    if (!game || !game->running) return;
    // Without an explicit time, the one last given to `set_frame_duration` is used.
    double ft = frametime ? *frametime : s.frame_duration;
    if (game->preview_mode) {
        auto [w, h] = platform::window::size();
        gfx::translate(w / 2.0, h / 2.0);
        gfx::set_color(1, 1, 1, 1);
        // A resumed game is drawn as in normal play, so the flag is off during the drawing only.
        // It is put back on an error as well, since `update` and the size and position queries go
        // by it.
        if (s.resumed) game->preview_mode = false;
        WindowTarget target;
        try {
            game->draw(target, ft);
        } catch (...) {
            if (s.resumed) game->preview_mode = true;
            gfx::origin();
            throw;
        }
        if (s.resumed) game->preview_mode = true;
    } else if (s.canvas) {
        // Held here because `target` refers to it and a resize during the drawing would replace
        // the one in the state.
        std::shared_ptr<platform::Canvas> canvas = s.canvas;
        std::shared_ptr<platform::Canvas> previous = gfx::get_canvas();
        // A canvas that would be drawn over the whole target, opaque (cleared opaque, and
        // blending keeps alpha 1), would give the target exactly its pixels: the game is drawn
        // straight there, which saves a clear, a resolve and a full-screen copy of many samples.
        // (What is drawn over it afterwards blends with each sample, not with their mean: at the
        // game's edges the result may round one unit apart.)
        const bool direct = covers_exactly(*canvas, previous.get());
        if (!direct) gfx::set_canvas(canvas);
        // Left out if the game's first draw covers the canvas opaquely; done here at the latest.
        gfx::clear_later(0, 0, 0, 1);
        gfx::translate(canvas->width() / 2.0, canvas->height() / 2.0);
        CanvasTarget target(*canvas);
        try {
            game->draw(target, ft);
        } catch (...) {
            // Any clear still waiting is carried out before the canvas is switched, here as on the
            // normal way out.
            gfx::flush_clear();
            if (!direct) gfx::set_canvas(previous);
            gfx::origin();
            throw;
        }
        gfx::flush_clear();
        if (direct) {
            // Leaves the same colour and blend mode behind as the path through the canvas.
            gfx::set_color(1, 1, 1, 1);
            gfx::set_blend_mode(gfx::BlendMode::alpha);
            gfx::origin();
            return;
        }
        gfx::set_canvas(previous);
        gfx::origin();
        auto [x, y] = get_game_position();
        // Moved before scaling, so that the position counts in window pixels and is not multiplied
        // by `r`.
        gfx::translate(x, y);
        double r = resolution_scale();
        gfx::scale(r, r);
        gfx::set_color(1, 1, 1, 1);
        // Colours in the canvas have already been multiplied by their alpha when the game was
        // drawn; plain alpha blending would do so a second time.
        gfx::set_blend_mode(gfx::BlendMode::premultiplied);
        gfx::draw(*canvas, 0, 0);
        gfx::set_blend_mode(gfx::BlendMode::alpha);
    }
    gfx::origin();
}

void set_frame_duration(double seconds) { state().frame_duration = seconds; }

bool is_replay_done() { return input::is_done_replaying(); }

Score get_score(bool compat) { return game_or_throw()->get_score(compat); }

double get_timed_score() {
    auto& game = game_or_throw();
    std::optional<double> t = game->get_timed_score();
    return t ? *t : game->get_score().score;
}

std::optional<double> get_compat_custom_score() {
    State& s = state();
    // True for no selected version as well, so that case gets this error too.
    if (s.version != 21) throw Error("attempted to get compat custom score in non 21 game version");
    return game_or_throw()->get_compat_custom_score();
}

double get_tickrate() { return game_or_throw()->tickrate; }

// Ticks as fast as it can, without the clock or the update listener. When `stop_condition` ends
// the run, the game is left running so that the caller can go on with it; otherwise it is stopped.
void run_until_death(const std::function<bool()>& stop_condition) {
    std::shared_ptr<GameModule> game = state().game;
    if (!game) return;
    // A game that stopped without dying (a level's own exit) would otherwise tick forever.
    while (game->running && !game->is_dead()) {
        run_tick(*game);
        if (stop_condition && stop_condition()) return;
    }
    game->stop();
}

const std::vector<data::PackPtr>& get_packs() { return data::get_packs(); }

bool is_dead() { return game_or_throw()->is_dead(); }

bool is_running() {
    State& s = state();
    return s.game && s.game->running;
}

bool is_preview() { return is_running() && state().game->preview_mode; }

void set_onupdate(std::function<void()> listener) { state().onupdate = std::move(listener); }
void set_ui_hooks(UiHooks hooks) { state().ui = std::move(hooks); }
// An empty function brings the platform timer back. A time already held in `clock` is not
// converted, so the source should be changed before a start.
void set_clock(std::function<double()> now) { state().now = now ? std::move(now) : platform::timer::now; }

}  // namespace qv::game_handler
