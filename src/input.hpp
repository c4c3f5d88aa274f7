// The input gate: the one path by which games read inputs and draw their start seeds. It maps a
// logical input to its bindings, asks the input schemes, records every key change with its tick
// into the current replay, and while a replay runs answers from the recorded changes instead.
// One gate per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value.hpp"
#include "replay.hpp"

namespace qv::input {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Binding {
    std::string scheme;            // "keyboard", "mouse" or "touch"
    std::vector<std::string> ids;  // ids as text (mouse buttons in decimal)
    // scheme + "_" + id for each id: the names a replay stores key changes under.
    std::vector<std::string> keys;

    Binding() = default;
    Binding(std::string scheme_name, std::vector<std::string> id_texts);
};

// What the gate reads from the settings, the input schemes and the game screen. Unset
// functions mean: no setting is a binding, no key is down, no on-screen buttons.
struct Sources {
    // The bindings of a setting, null when `name` is not a setting. Runs on every read: the
    // list must stay valid until the next call (a cache kept in step with the settings).
    std::function<const std::vector<Binding>*(const std::string& name)> bindings;
    // Whether the id of the scheme is held down now.
    std::function<bool(const std::string& scheme, const std::string& id)> is_down;
    // On-screen buttons are used: the setting `in-game_buttons` is on and the run is not headless.
    std::function<bool()> buttons_enabled;
    // Takes the game screen's button of that input (adding it when missing), sets its
    // `updated` mark and tells whether `ui_pressing` holds.
    std::function<bool(const std::string& name)> button_pressing;
    // Sets the button's `real_input_state`.
    std::function<void(const std::string& name, bool state)> set_button_state;
};

// Sources of the calling thread's gate.
void set_sources(Sources sources);
// Replaces only the two on-screen button sources (the game screen's registry).
void set_button_sources(std::function<bool(const std::string& name)> button_pressing,
                        std::function<void(const std::string& name, bool state)> set_button_state);

// The attempt being recorded or replayed (set by the game handler before record_start and
// replay_start).
void set_replay(std::shared_ptr<replay::Replay> replay);
std::shared_ptr<replay::Replay> get_replay();

void record_start();
void record_stop();
// Changes a replay stores under tick 0 (reads before its first tick) take effect here.
void replay_start();
void replay_stop();
bool is_replaying();
bool is_recording();
// True once a replay's recorded inputs are used up, or while no replay runs.
bool is_done_replaying();

// Starts the next tick: called by the game before it reads any input of that tick.
void update();
// Ends the tick: until the next update, reads are outside a tick and a change they see is
// stored under the next tick, the one in which the game will first read it (without it, such
// a change is stored under the tick that ran last and replays one tick early). Reads before
// the first tick are stored under 0 and applied by replay_start.
void end_tick();
std::uint64_t tick_count();

// The state of a logical input (or of a keyboard key, for a name that is no setting).
// `add_ui_button` defaults to true for every input but `left` and `right`.
bool get(const std::string& name, std::optional<bool> add_ui_button = std::nullopt);

// Recording: stores and returns the seed. Replaying: the next stored seed, nothing past the
// last. Otherwise the seed unchanged.
std::optional<platform::Value> next_seed(const platform::Value& seed);

}  // namespace qv::input
