/*
 * Threads queue events under one mutex; pump() runs the installed window-system function without
 * holding it, then turns a noted signal into "quit", and poll() hands events out oldest first.
 */
#include "platform/events.hpp"

#include <atomic>
#include <csignal>
#include <signal.h>
#include <deque>
#include <mutex>

namespace qv::platform::events {

namespace {
std::mutex queue_mutex;
std::deque<Event> queue;
std::atomic<PumpFunction> pump_function{nullptr};
volatile std::sig_atomic_t interrupted = 0;

// Only sets a flag, because locking the queue or allocating is not allowed in a signal handler.
extern "C" void on_interrupt(int) { interrupted = 1; }
}  // namespace

void push(Event e) {
    for (auto& a : e.args) a = a.deep_copy();
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(e));
}

void pump() {
    if (auto f = pump_function.load()) f();
    if (interrupted) {
        interrupted = 0;
        push("quit");
    }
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

void install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls resume instead of failing, so long waits have to ask
    // interrupt_pending() themselves.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupt_pending() { return interrupted != 0; }

}  // namespace qv::platform::events
