// The cooperative waits of the protocol loop's connection tasks. A task is a coroutine that the
// loop resumes once per round; inside it (and inside the coroutines it awaits):
//
//     co_await round::next();                 // yield until the next round
//     Values v = co_await round::settled(p);  // yield round by round until p settles; a
//                                             // rejection raises its error text
//
// A coroutine awaited by a task must not let an error escape after it suspended (it would end
// the inner coroutine only); it catches and hands the error to the task, which raises it.
#pragma once

#include <coroutine>
#include <optional>
#include <stdexcept>

#include "async.hpp"

namespace qv::server::round {

using Handle = std::coroutine_handle<async::promise::promise_type>;

// What the loop keeps of a suspended task.
struct Task {
    Handle handle;
    std::optional<async::promise> waiting_on;
    // True when the task can be resumed now.
    bool ready() const { return handle && (!waiting_on || waiting_on->executed()); }
};

// The task the loop is running in this thread (set by the loop around each resumption).
Task*& current();

struct Next {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Handle h);
    void await_resume() const noexcept {}
};
inline Next next() { return {}; }

struct Settled {
    async::promise p;
    bool await_ready() const { return p.executed(); }
    void await_suspend(Handle h);
    async::Values await_resume() const;
};
inline Settled settled(async::promise p) { return {std::move(p)}; }

// Runs a suspended task until it suspends again or ends; errors escape.
void resume(Task& task);

}  // namespace qv::server::round
