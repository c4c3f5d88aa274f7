// One-shot results with callbacks (`promise`), asynchronous functions as coroutines, and the one
// blocking wait of the program (`busy_await`), which keeps the waiting thread's messaging alive.
//
// An asynchronous function is a coroutine returning `promise`: it starts at once, `co_await`s
// promises, and `co_return`s its results:
//
//     async::promise load(std::string name) {
//         Values v = co_await index.call("request", {name});
//         co_return v.empty() ? Value() : v[0];
//     }
//
// Promises live in one thread: created, settled and awaited there; they never cross threads.
// There is no way to block on a promise other than busy_await.
#pragma once

#include <coroutine>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::async {

using platform::Value;
using Values = std::vector<Value>;

// A thread that ended with an error, seen by a wait of the main thread: it ends the program.
class ThreadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised in the code that rejected a promise that has no error callback. `values()` are the
// rejection's values (the first is the error text).
class UncaughtError : public std::runtime_error {
public:
    explicit UncaughtError(Values values) : std::runtime_error("Uncaught error in promise"), values_(std::move(values)) {}
    const Values& values() const { return values_; }

private:
    Values values_;
};

// What an asynchronous function co_returns: none, one or several values.
struct Results {
    Values values;
    Results() = default;
    Results(Value v) { values.push_back(std::move(v)); }
    Results(Values v) : values(std::move(v)) {}
    Results(std::initializer_list<Value> v) : values(v) {}
};

class CoroutineLoop;
namespace detail {
struct State;
class Poller;
}  // namespace detail

class promise {
public:
    using Callback = std::function<void(const Values&)>;
    // The resolve and reject functions handed to an executor; each takes any number of values.
    using Settle = std::function<void(Values)>;
    using Executor = std::function<void(Settle resolve, Settle reject)>;

    // `new`: a pending promise; the executor is called at once (its errors reach the caller).
    explicit promise(const Executor& executor);

    // Appends a callback while pending; on a resolved promise runs it at once (never on a rejected one).
    promise done(Callback callback) const;
    // The mirror image of `done` for rejections.
    promise err(Callback callback) const;

    bool executed() const;
    bool resolved() const;
    // The values it was settled with (empty while pending).
    const Values& result() const;

    bool operator==(const promise& o) const { return state_ == o.state_; }

    // `co_await p` in an asynchronous function: p's values; suspends while p is pending. A
    // rejection of p never resumes the awaiting coroutine.
    class Awaiter;
    Awaiter operator co_await() const;

    struct promise_type;

private:
    explicit promise(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::State> state_;
    friend struct promise_type;
    friend class Awaiter;
    friend bool detail_is_quiet(const promise& p);
};

// True when p belongs to a coroutine that took a quiet-failure request (see detail).
bool detail_is_quiet(const promise& p);

// `await` outside a coroutine: the values of a settled promise; on a pending one the error
// "cannot await outide of an async function" (only a coroutine can suspend: use co_await there).
Values await(const promise& p);

// A resolved / rejected promise (rejecting without error callback raises, as any rejection).
promise resolved(Values values = {});

// Blocks until p is settled, one pass per 10 ms: in the main thread it pumps and takes every
// event (a quit is remembered and posted again when the wait ends, the last quit's code; a
// "threaderror" raises "Error in thread: {message}"; all else is dropped) and serves one
// main-thread asset task; then it delivers at most one reply per worker module and applies at most
// one mirror update of this thread. Returns p's values; on a settled p it returns at once.
Values busy_await(const promise& p);

// The same wait inside a coroutine that a loop drives (a worker's command loop): instead of
// sleeping, each pass suspends the coroutine until its loop resumes it. Use as
// `co_await busy_await(p, async::in_coroutine_loop)`.
struct InCoroutineLoop {};
inline constexpr InCoroutineLoop in_coroutine_loop{};
class LoopWait;
[[nodiscard]] LoopWait busy_await(const promise& p, InCoroutineLoop);

// The shares of a busy_await pass that layers above install per thread: the asset system's
// and the worker layer's (no-ops until then).
struct Hooks {
    std::function<void()> serve_main_thread_task;  // main thread only: at most one task
    std::function<void()> apply_mirror_update;     // at most one update
    std::function<void()> deliver_worker_answers;  // once the thread is a worker-layer client
};
Hooks& hooks();  // this thread's

// A loop that drives coroutines: coroutines started or resumed while it is current belong to it,
// and `busy_await(p, in_coroutine_loop)` in them yields to it.
class CoroutineLoop : public std::enable_shared_from_this<CoroutineLoop> {
public:
    virtual ~CoroutineLoop() = default;
    // Resumes each coroutine that yielded to this loop once, the last yielded first.
    void resume_yielded();
    bool has_yielded() const;
    // Destroys the coroutines that yielded to this loop, for a loop that is never run again (a
    // worker that stops with calls still running): otherwise they and what waits for them leak.
    void abandon();

    // Makes `loop` current in the calling thread for the scope (nullptr: none).
    class Scope {
    public:
        explicit Scope(std::shared_ptr<CoroutineLoop> loop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<CoroutineLoop> previous_;
    };
    static std::shared_ptr<CoroutineLoop> current();

protected:
    // Runs whenever code of this loop's coroutines is about to run again.
    virtual void entered() {}

private:
    friend class LoopWait;
    std::vector<std::weak_ptr<detail::Poller>> yielded_;
};

// Names shown in stack traces while code runs inside the scope ("function 'x'").
class TraceScope {
public:
    explicit TraceScope(std::string frame);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
};
// "stack traceback:" and the active frames, innermost first.
std::string traceback();
// Inside a catch block: the message of the exception being handled ("" when it has none).
std::string current_error_text();

// ---------------------------------------------------------------------------------------------
// Coroutine machinery.

namespace detail {

struct State {
    std::vector<promise::Callback> done_callbacks;
    std::vector<promise::Callback> error_callbacks;
    bool executed = false;
    Values result;
    bool resolved = false;
    bool quiet_first_failure = false;  // see request_quiet_failure
    bool abandoned = false;            // pending with nothing left that can settle it
};

void resolve(const std::shared_ptr<State>& s, Values values);
// raise_if_uncaught=false: a rejection without error callback is only recorded.
void reject(const std::shared_ptr<State>& s, Values values, bool raise_if_uncaught = true);

// The next coroutine created in this thread records an error of its first run in its promise
// instead of raising it (the caller inspects the promise); errors after that reject the promise.
// Used by drivers that attach their own callbacks right after the call returns.
void request_quiet_failure();
// True when the request was not taken by a coroutine (cancels it).
bool cancel_quiet_failure();

// Resumes a suspended coroutine of ours inside its loop; an error escaping it is raised here.
void resume(std::coroutine_handle<promise::promise_type> h);

class Poller {
public:
    virtual ~Poller() = default;
    // One pass; true when the wait is over (the coroutine was resumed).
    virtual bool step() = 0;
    // Destroys the waiting coroutine without resuming it.
    virtual void destroy() = 0;
};

struct Waiting {
    bool main_thread = false;
    std::optional<Value> quit_code;
};
void pass(Waiting& w);
void finish(Waiting& w);

}  // namespace detail

struct promise::promise_type {
    std::shared_ptr<detail::State> state = std::make_shared<detail::State>();
    std::shared_ptr<CoroutineLoop> loop = CoroutineLoop::current();
    bool suspended = false;  // has suspended at least once
    bool quiet = false;

    promise_type();
    ~promise_type();
    promise get_return_object() { return promise(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(Results r);
    void unhandled_exception();
};

class promise::Awaiter {
public:
    explicit Awaiter(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
    bool await_ready() const noexcept { return state_->executed; }
    void await_suspend(std::coroutine_handle<promise::promise_type> h);
    Values await_resume();

private:
    std::shared_ptr<detail::State> state_;
};

inline promise::Awaiter promise::operator co_await() const { return Awaiter(state_); }

class LoopWait {
public:
    explicit LoopWait(promise p);
    bool await_ready();
    void await_suspend(std::coroutine_handle<promise::promise_type> h);
    Values await_resume();

private:
    class Step;
    promise p_;
    detail::Waiting waiting_;
    std::shared_ptr<detail::Poller> poller_;
};

}  // namespace qv::async
