/*
 * Answers the games' input reads and counts ticks, in one of three modes: plain, recording or
 * replaying. A game calls update, reads through get, then calls end_tick; the tick number links
 * both directions, as get stores key changes under it and update applies the stored changes when a
 * replay reaches it. Start seeds pass through next_seed in the same way, matched by order instead
 * of tick. Set the replay before starting either mode.
 */
#include "input.hpp"

#include <string_view>
#include <unordered_map>

#include "context.hpp"

namespace qv::input {

using replay::Replay;
using platform::Value;

namespace {

// `recording` and `replaying` are not both on, since starting one stops the other. They share
// `key_states`: the last recorded state of each key in one mode, the replayed state in the other.
struct State {
    Sources sources;
    std::shared_ptr<Replay> replay;
    bool recording = false;
    bool replaying = false;
    bool done_replaying = false;
    bool between_ticks = false;
    std::uint64_t tick = 0;
    // Seeds handed out so far in this replay; the current one sits at this number minus one.
    std::size_t seed_index = 0;
    std::optional<Value> recording_seed;
    std::unordered_map<std::string, bool> key_states;
    std::string key_name;           // scratch, to build key names without allocating per read
    // The bindings of names that are no setting, one list each (games read the same few names
    // every tick, so each is made once).
    std::unordered_map<std::string, std::vector<Binding>> own_keys;
};

State& state() { return local<State>(); }

// Applies changes only, so a key without an entry for this tick keeps its state.
void apply_changes(State& s, std::uint64_t tick) {
    if (!s.replay) return;
    for (const auto& [key, pressed] : s.replay->get_key_state_changes(tick)) s.key_states[key] = pressed;
}

}  // namespace

Binding::Binding(std::string scheme_name, std::vector<std::string> id_texts)
    : scheme(std::move(scheme_name)), ids(std::move(id_texts)) {
    for (const auto& id : ids) keys.push_back(scheme + "_" + id);
}

void set_sources(Sources sources) {
    auto& s = state().sources;
    // The game screen's button sources outlive a new set from the game handler.
    if (!sources.button_pressing) sources.button_pressing = std::move(s.button_pressing);
    if (!sources.set_button_state) sources.set_button_state = std::move(s.set_button_state);
    // Has to come last: the assignment drops the old set, from which the button functions are
    // moved above.
    s = std::move(sources);
}

void set_button_sources(std::function<bool(const std::string& name)> button_pressing,
                        std::function<void(const std::string& name, bool state)> set_button_state) {
    auto& s = state().sources;
    s.button_pressing = std::move(button_pressing);
    s.set_button_state = std::move(set_button_state);
}

void set_replay(std::shared_ptr<Replay> replay) { state().replay = std::move(replay); }
std::shared_ptr<Replay> get_replay() { return state().replay; }

void record_start() {
    replay_stop();
    State& s = state();
    s.recording = true;
    s.tick = 0;
    s.between_ticks = false;
    // With no known states, the first read of each key counts as a change and is recorded, even
    // when the key is up.
    s.key_states.clear();
}

void record_stop() { state().recording = false; }

void replay_start() {
    record_stop();
    State& s = state();
    s.replaying = true;
    s.tick = 0;
    s.seed_index = 0;
    s.between_ticks = false;
    // Must be cleared before the changes of tick 0 are applied, or they would be lost.
    s.key_states.clear();
    s.done_replaying = false;
    // Reads before the first tick were stored under 0; the first tick's reads saw them.
    apply_changes(s, 0);
}

void replay_stop() {
    State& s = state();
    s.replaying = false;
    s.done_replaying = true;
}

bool is_replaying() { return state().replaying; }
bool is_recording() { return state().recording; }
bool is_done_replaying() { return state().done_replaying; }
std::uint64_t tick_count() { return state().tick; }

// In plain mode this does nothing and the tick number stands still.
void update() {
    State& s = state();
    if (s.recording) {
        ++s.tick;
        s.between_ticks = false;
        // The length follows the tick while recording, so it is right whenever the recording ends.
        if (s.replay) s.replay->input_tick_length = s.tick;
    } else if (s.replaying) {
        ++s.tick;
        s.between_ticks = false;
        // With a length of 3, ticks 1 and 2 give false and tick 3 gives true, so the last recorded
        // tick still plays with its inputs. Without a replay the first tick is already the end.
        s.done_replaying = !s.replay || s.tick >= s.replay->input_tick_length;
        apply_changes(s, s.tick);
    }
}

void end_tick() { state().between_ticks = true; }

bool get(const std::string& input, std::optional<bool> add_ui_button) {
    State& s = state();
    static const std::string focus = "focus";
    // Compared as views: length first, no library call for the names of other lengths.
    using namespace std::string_view_literals;
    // A read of "lshift" is answered as "focus", so it follows the bindings of that setting.
    const std::string& name = std::string_view(input) == "lshift"sv ? focus : input;
    const std::string_view n = name;
    bool with_button = add_ui_button.value_or(n != "left"sv && n != "right"sv);
    if (with_button && !(s.sources.buttons_enabled && s.sources.buttons_enabled())) with_button = false;

    const std::vector<Binding>* bound = s.sources.bindings ? s.sources.bindings(name) : nullptr;
    if (!bound) {
        auto it = s.own_keys.find(name);
        if (it == s.own_keys.end()) {
            // Keeps the cache bounded. Clearing is harmless here because `it` is assigned anew by
            // the insertion that follows.
            if (s.own_keys.size() >= 256) s.own_keys.clear();  // scripts may ask for any key
            it = s.own_keys.emplace(name, std::vector<Binding>{Binding{"keyboard", {name}}}).first;
        }
        bound = &it->second;
    }

    bool pressing = false;
    if (with_button && s.sources.button_pressing) pressing = s.sources.button_pressing(name);

    bool result = false;
    for (const Binding& b : *bound) {
        // There is no early exit once a key is down: while recording, the other keys must still be
        // read or their changes would be missing from the replay.
        for (std::size_t i = 0; i < b.ids.size(); ++i) {
            const std::string& id = b.ids[i];
            const std::string* key = &s.key_name;
            // A binding whose `keys` list is shorter than its `ids` gets the name built in the
            // scratch string, valid until the next such name.
            if (i < b.keys.size()) key = &b.keys[i];
            else s.key_name.assign(b.scheme).append("_").append(id);
            bool down;
            if (s.replaying) {
                auto it = s.key_states.find(*key);
                // A key the replay has not mentioned yet counts as up.
                down = it != s.key_states.end() && it->second;
            } else {
                down = s.sources.is_down && s.sources.is_down(b.scheme, id);
                if (s.recording) {
                    if (!s.replay) throw Error("attempted to record input without active replay");
                    auto it = s.key_states.find(*key);
                    // Only the first read and real changes are stored; a key held for many ticks
                    // costs one entry.
                    if (it == s.key_states.end() || it->second != down) {
                        s.key_states[*key] = down;
                        // After tick 5 has ended, a change goes under 6, and a replay applies it
                        // in the update that counts to 6.
                        s.replay->record_input(*key, down, s.between_ticks ? s.tick + 1 : s.tick);
                    }
                }
            }
            result = result || down;
        }
    }

    if (with_button) {
        result = result || pressing;
        if (s.sources.set_button_state) s.sources.set_button_state(name, result);
    }
    return result;
}

std::optional<Value> next_seed(const Value& seed) {
    State& s = state();
    if (s.recording) {
        if (!s.replay) throw Error("attempted to record a seed without active replay");
        // A seed set by set_recording_seed replaces the drawn one for each draw until it is set to
        // nothing.
        const Value& used = s.recording_seed ? *s.recording_seed : seed;
        s.replay->record_seed(used);
        return used;
    }
    if (s.replaying) {
        ++s.seed_index;
        if (!s.replay) return std::nullopt;
        const Value& seeds = s.replay->data.get("seeds");
        // The index was raised first, so it counts from 1: with two stored seeds, the third call
        // has 3 > 2 and returns nothing.
        if (!seeds.is_table() || s.seed_index > seeds.as_table().length()) return std::nullopt;
        return seeds.as_table().array[s.seed_index - 1];
    }
    return seed;
}

void set_recording_seed(std::optional<Value> seed) { state().recording_seed = std::move(seed); }

}  // namespace qv::input
