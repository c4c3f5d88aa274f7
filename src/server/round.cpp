/*
 * Hands coroutine handles between the protocol loop and its connection tasks: a wait stores the
 * suspended coroutine in the current task, and resume() sets that task, takes the handle out and
 * runs it.
 */
#include "server/round.hpp"

#include "context.hpp"
#include "log.hpp"

namespace qv::server::round {

namespace {
struct State {
    Task* current = nullptr;
};
}  // namespace

Task*& current() { return local<State>().current; }

void Next::await_suspend(Handle h) {
    Task* t = current();
    if (!t) throw std::logic_error("round::next outside a connection task");
    h.promise().suspended = true;
    t->handle = h;
    // With no promise to wait for, ready() holds at once.
    t->waiting_on.reset();
}

void Settled::await_suspend(Handle h) {
    Task* t = current();
    if (!t) throw std::logic_error("round::settled outside a connection task");
    h.promise().suspended = true;
    t->handle = h;
    t->waiting_on = p;
}

async::Values Settled::await_resume() const {
    if (!p.resolved()) {
        const auto& v = p.result();
        throw std::runtime_error(v.empty() ? std::string("nil")
                                           : v[0].is_string() ? v[0].as_string() : log::to_text(v[0]));
    }
    return p.result();
}

void resume(Task& task) {
    Handle h = task.handle;
    // Cleared before the run, because the coroutine may store its next handle here before the call
    // returns.
    task.handle = {};
    task.waiting_on.reset();
    Task* previous = current();
    current() = &task;
    // Puts the outer task back even when an error escapes.
    struct Restore {
        Task* previous;
        ~Restore() { current() = previous; }
    } restore{previous};
    async::detail::resume(h);
}

}  // namespace qv::server::round
