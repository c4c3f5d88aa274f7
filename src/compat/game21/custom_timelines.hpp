// Timelines that a level script creates and fills itself, addressed by handles 1, 2, ... and all
// advanced by the game with the total time (pauses included).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/game21/timeline.hpp"

namespace qv::compat::game21::custom_timelines {

using Handle = std::optional<double>;  // nothing means 1

// What the ct_ functions need of the running game; the script runtime supplies it.
struct Hooks {
    // Compiles a chunk in the sandbox and gives the function that runs it, or nothing when it
    // does not compile.
    std::function<std::optional<timeline::timeline::Action>(const std::string& code)> compile;
    // Kills the player by force.
    std::function<void()> kill;
    // `pause_time` of the status, in seconds.
    std::function<void(double seconds)> pause_time;
    // Runs a step under the error reporter (an error is reported and the step counts as done).
    // Every do step of the ct_ functions runs through it when it is set.
    std::function<void(const timeline::timeline::Action& step)> guard;
};

// The script's timelines of one attempt (the game record owns them).
class List {
public:
    // Empties the list (at every start); handles start again from 1.
    void reset() { list_.clear(); }
    // The timeline of `handle`; throws "Invalid custom timeline '<handle>'" when there is none.
    timeline::timeline& get(Handle handle);
    // Updates every timeline in handle order; each that finished is cleared. Timelines created
    // during the update are first updated at the next one.
    void update(double tp);
    std::size_t count() const { return list_.size(); }
    // Every timeline in handle order.
    template <class F>
    void each(F&& f) const {
        for (const auto& t : list_) f(*t);
    }

    // The level-script functions (not wrapped: their arguments count from the first).
    double ct_create();
    void ct_eval(const Hooks& hooks, Handle handle, const std::string& code);
    void ct_kill(const Hooks& hooks, Handle handle);
    void ct_stopTime(const Hooks& hooks, Handle handle, double sixtieths);
    void ct_stopTimeS(const Hooks& hooks, Handle handle, double seconds);
    void ct_wait(Handle handle, double sixtieths);
    void ct_waitS(Handle handle, double seconds);
    void ct_waitUntilS(Handle handle, double seconds);

private:
    // Shared so that a timeline stays alive while one of its own steps runs.
    std::vector<std::shared_ptr<timeline::timeline>> list_;
};

}  // namespace qv::compat::game21::custom_timelines
