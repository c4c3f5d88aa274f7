#include "platform/events.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace qv::platform::events {

namespace {
std::mutex queue_mutex;
std::deque<Event> queue;
std::atomic<PumpFunction> pump_function{nullptr};
}  // namespace

void push(Event e) {
    for (auto& a : e.args) a = a.deep_copy();
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(e));
}

void pump() {
    if (auto f = pump_function.load()) f();
}

std::optional<Event> poll() {
    std::lock_guard lock(queue_mutex);
    if (queue.empty()) return std::nullopt;
    Event e = std::move(queue.front());
    queue.pop_front();
    return e;
}

void clear() {
    std::lock_guard lock(queue_mutex);
    queue.clear();
}

void set_pump(PumpFunction f) { pump_function.store(f); }

}  // namespace qv::platform::events
