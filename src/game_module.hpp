// The interface through which the game handler drives one game version (1.92, 2.0, 2.1): the
// fields the handler and the game share, and the game's operations. Each thread has its own
// instance of every version's module.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"

namespace qv::game_module {

using platform::Value;

// What a game draws into: the game canvas, or the window in preview mode. The origin of the
// transform is at its centre when the game's draw is called.
class DrawTarget {
public:
    virtual ~DrawTarget() = default;
    virtual std::pair<int, int> dimensions() const = 0;
};

// The results of get_score: the score and, for 2.1, whether it is a custom score.
struct Score {
    double score = 0;
    std::optional<bool> custom;
};

class GameModule {
public:
    virtual ~GameModule() = default;

    // --- fields shared with the handler
    bool running = false;       // game: true from the end of a successful start until stop
    double tickrate = 240;      // game: ticks per second, read before every tick
    bool first_play = true;     // handler, before every start
    bool preview_mode = false;  // handler
    // handler: called once at a fatal death (absent in preview mode), by `report_attempt_end`
    std::function<void()> death_callback;
    // game: set by a tick (or a start) whose fatal death ended the attempt; the tick itself
    // finishes first and does no file or database work
    bool attempt_ended = false;
    // handler before a start, 1.92 and 2.0 in update_save_data: path -> contents, nil for none
    Value persistent_data;
    // game (1.92): a tick caught the level script blocking; the handler restarts its clock
    bool reset_timings = false;
    // game (1.92): a tick ended the game itself (a "menu" event, a preview's call limit); the
    // handler stops after the tick
    bool stop_requested = false;

    // Handler, after every tick: calls death_callback when the attempt just ended.
    void report_attempt_end() {
        if (!attempt_ended) return;
        attempt_ended = false;
        if (death_callback) death_callback();
    }

    // --- operations
    // One-time preparation (fonts, sounds, shaders; nothing of that headless).
    virtual async::promise init() { return async::resolved(); }
    // Sets difficulty_mult to 1 in `level_settings` when absent (in place), draws its seeds
    // through the input gate, runs the level script, sets `running` last. Rejects on a missing
    // level (style, music, pack).
    virtual async::promise start(const std::string& pack_id, const std::string& level_id, Value level_settings) = 0;
    // Exactly one tick of `dt` seconds; begins with the input gate's update.
    virtual void update(double dt) = 0;
    virtual void draw(DrawTarget& target, double frametime) = 0;
    // `running` false and the music stopped.
    virtual void stop() = 0;
    virtual Score get_score(bool compat = false) = 0;
    // Seconds of game time; nothing where the version has none (the handler uses get_score).
    virtual std::optional<double> get_timed_score() { return std::nullopt; }
    virtual bool is_dead() = 0;
    // 1.92 and 2.0: refreshes persistent_data from the level script's virtual files.
    virtual void update_save_data() {}
    // 2.1: the custom score as it was just before the death.
    virtual std::optional<double> get_compat_custom_score() { return std::nullopt; }
    // 2.1: reapplies the music pitch (the setting music_speed_mult changed); the pitch.
    virtual std::optional<double> refresh_music_pitch() { return std::nullopt; }
    // The function the module holds under an event's name, empty when none.
    using EventFunction = std::function<void(const std::vector<Value>& args)>;
    virtual EventFunction event_function(const std::string& name) { return {}; }
};

}  // namespace qv::game_module
