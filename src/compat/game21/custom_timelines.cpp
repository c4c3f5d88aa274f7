/*
 * Lets a level script queue steps and waits on numbered timelines and runs them as the game's time
 * advances. The ct_ functions that take a handle throw on a bad one before anything is queued, and
 * wrap their do steps in the guard hook if there is one.
 */
#include "compat/game21/custom_timelines.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "log.hpp"

namespace qv::compat::game21::custom_timelines {

namespace {

timeline::timeline::Action guarded(const Hooks& hooks, timeline::timeline::Action step) {
    if (!hooks.guard) return step;
    // Captures copies of the guard and the step, since the closure runs in a later update, when
    // `hooks` may be gone.
    return [guard = hooks.guard, step = std::move(step)] { guard(step); };
}

}  // namespace

timeline::timeline& List::get(Handle handle) {
    const double h = handle.value_or(1);
    auto& list = list_;
    // Fractions and NaN fail here as well; handle 2 is `list_[1]`.
    if (h >= 1 && h <= static_cast<double>(list.size()) && std::floor(h) == h) {
        return *list[static_cast<std::size_t>(h) - 1];
    }
    throw std::runtime_error("Invalid custom timeline '" + log::format_number(h) + "'");
}

void List::update(double tp) {
    auto& list = list_;
    const std::size_t n = list.size();
    // The current size is checked too, as a step may have emptied the list meanwhile.
    for (std::size_t i = 0; i < n && i < list.size(); ++i) {
        std::shared_ptr<timeline::timeline> t = list[i];
        if (t->update(tp)) t->clear();
    }
}

double List::ct_create() {
    auto& list = list_;
    list.push_back(std::make_shared<timeline::timeline>());
    return static_cast<double>(list.size());
}

void List::ct_eval(const Hooks& hooks, Handle handle, const std::string& code) {
    auto& t = get(handle);
    if (!hooks.compile) return;
    if (auto step = hooks.compile(code)) t.append_do(guarded(hooks, std::move(*step)));
}

void List::ct_kill(const Hooks& hooks, Handle handle) {
    get(handle).append_do(guarded(hooks, [kill = hooks.kill] {
        if (kill) kill();
    }));
}

void List::ct_stopTime(const Hooks& hooks, Handle handle, double sixtieths) {
    get(handle).append_do(guarded(hooks, [pause = hooks.pause_time, sixtieths] {
        if (pause) pause(sixtieths / 60);
    }));
}

void List::ct_stopTimeS(const Hooks& hooks, Handle handle, double seconds) {
    get(handle).append_do(guarded(hooks, [pause = hooks.pause_time, seconds] {
        if (pause) pause(seconds);
    }));
}

void List::ct_wait(Handle handle, double sixtieths) { get(handle).append_wait_for_sixths(sixtieths); }

void List::ct_waitS(Handle handle, double seconds) { get(handle).append_wait_for_seconds(seconds); }

void List::ct_waitUntilS(Handle handle, double seconds) {
    // Rounded down to whole thousandths: 1.2345 becomes 1234.
    const double tp = 0 + std::floor(seconds * 1000);
    get(handle).append_wait_until_fn([tp] { return tp; });
}

}  // namespace qv::compat::game21::custom_timelines
