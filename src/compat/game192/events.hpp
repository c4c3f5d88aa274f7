// The timed event lists of the 1.92 game: the level's own list against level time, and pack
// event files that scripts and events start, each on its own clock (run side by side, or queued
// one after another). Each event is carried out by the executor of its type.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game192::game {
struct game;
}

namespace qv::compat::game192::events {

using platform::Value;

struct EventList {
    explicit EventList(Value events);
    // Carries out every due event not yet done; true only when all had been done before.
    bool execute(game::game& g, double time);
    // Whether an event not yet done is due at `time`; whether every event is done.
    bool due(double time) const;
    bool all_done() const;
    void update(game::game& g, double ft);

    Value events;  // shared with the pack, never changed
    std::vector<bool> done;
    std::vector<double> times;  // each event's `time`, read once
    double time = 0;
    bool finished = false;
};

class Events {
public:
    // The level's list; no running or queued lists.
    void init(const Value& level_events);
    void exec(const Value& list);
    void queue(const Value& list);
    void update(game::game& g, double ft, double level_time);

    const std::vector<EventList>& executing() const { return executing_; }
    const std::vector<EventList>& queued() const { return queued_; }
    const EventList& level_events() const { return level_events_; }

private:
    EventList level_events_{Value()};
    std::vector<EventList> executing_;
    std::vector<EventList> queued_;
};

// Carries out one event object (logs "Unknown event type '<type>'" for a type without executor).
void execute_event(game::game& g, const Value& event);

}  // namespace qv::compat::game192::events
