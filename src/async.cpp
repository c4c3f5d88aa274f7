/*
 * Implements promises that settle once, the coroutines that return and await them, and waits that
 * keep a thread's work going until a promise settles. A coroutine awaiting a promise is stored as
 * one of its done callbacks: resolving the promise resumes the frame, while rejecting or
 * abandoning it drops the callback and so destroys the frame. A busy wait polls instead, with
 * `detail::pass` handling events and hooks, either in a blocking loop or once per `resume_yielded`
 * of the coroutine's loop. The current loop, the trace frames and the quiet-failure flag are
 * thread-local, and a promise's state is changed without a lock.
 */
#include "async.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "context.hpp"
#include "log.hpp"
#include "platform/events.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"

namespace qv::async {

namespace {

struct ThreadState {
    Hooks hooks;
};

thread_local std::vector<std::string> trace_frames;
thread_local std::shared_ptr<CoroutineLoop> current_loop;
// Set by `request_quiet_failure` and taken by the next coroutine promise constructed on this
// thread, so the request has to come directly before the call that starts the coroutine.
thread_local bool quiet_failure_requested = false;

constexpr double pass_interval = 0.01;

// Owns a coroutine suspended on a promise: when the promise drops the callback without calling
// it (a rejection, or the promise going away), the frame is destroyed instead of leaking.
struct FrameOwner {
    explicit FrameOwner(std::coroutine_handle<promise::promise_type> h) : handle(h) {}
    ~FrameOwner() {
        if (!resumed && handle) handle.destroy();
    }
    // Not copyable, because two owners of one handle would destroy the frame twice.
    FrameOwner(const FrameOwner&) = delete;
    FrameOwner& operator=(const FrameOwner&) = delete;
    std::coroutine_handle<promise::promise_type> handle;
    bool resumed = false;
};

std::string first_value_text(const Values& values) { return values.empty() ? std::string("nil") : log::to_text(values[0]); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// promise

namespace {

// Shared by a promise's resolve and reject functions. Once both are gone while it is pending,
// nothing can settle it: its callbacks can never run, and dropping them frees the coroutines
// that wait for it (which would otherwise hold the promise, and it them, for ever).
struct Settler {
    explicit Settler(std::shared_ptr<detail::State> s) : state(std::move(s)) {}
    ~Settler() {
        if (state->executed) return;
        state->abandoned = true;
        // Moved to locals so that the state's lists are already empty when the callbacks die at
        // the end of this destructor; destroying a waiting frame can reach back to this same
        // state.
        auto done = std::move(state->done_callbacks);
        auto errors = std::move(state->error_callbacks);
        state->done_callbacks.clear();
        state->error_callbacks.clear();
    }
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;
    std::shared_ptr<detail::State> state;
};

}  // namespace

// The executor runs inside the constructor. If it keeps neither function and settles nothing, the
// last `Settler` reference goes when the constructor ends, and the promise starts out abandoned.
promise::promise(const Executor& executor) : state_(std::make_shared<detail::State>()) {
    auto settler = std::make_shared<Settler>(state_);
    executor([settler](Values v) { detail::resolve(settler->state, std::move(v)); },
             [settler](Values v) { detail::reject(settler->state, std::move(v)); });
}

// On a resolved promise the callback runs at once, inside this call; on a rejected or abandoned
// one it is dropped, which also releases whatever it captured.
promise promise::done(Callback callback) const {
    if (!state_->executed) {
        if (!state_->abandoned) state_->done_callbacks.push_back(std::move(callback));
    }
    else if (state_->resolved) callback(state_->result);
    return *this;
}

promise promise::err(Callback callback) const {
    if (!state_->executed) {
        if (!state_->abandoned) state_->error_callbacks.push_back(std::move(callback));
    }
    else if (!state_->resolved) callback(state_->result);
    return *this;
}

bool promise::executed() const { return state_->executed; }
bool promise::resolved() const { return state_->resolved; }
const Values& promise::result() const { return state_->result; }

// Outside a coroutine nothing can be suspended, so only a settled promise will do. The values of a
// rejected promise are returned just like those of a resolved one.
Values await(const promise& p) {
    if (p.executed()) return p.result();
    throw std::runtime_error("cannot await outide of an async function");
}

promise resolved(Values values) {
    // Capturing by reference holds here because the executor is run before the constructor
    // returns.
    return promise([&](const promise::Settle& resolve, const promise::Settle&) { resolve(std::move(values)); });
}

namespace detail {

void resolve(const std::shared_ptr<State>& s, Values values) {
    if (s->executed) return;  // settled once; later calls change nothing
    // A callback may destroy the object that `s` refers into, such as the coroutine frame whose
    // promise is settling; this copy keeps the state alive until the loop ends.
    auto keep = s;
    s->resolved = true;
    s->result = std::move(values);
    // Set before the callbacks run, so that a callback which calls `done` on this promise is
    // served at once and one which tries to settle it again changes nothing.
    s->executed = true;
    auto callbacks = std::move(s->done_callbacks);
    s->done_callbacks.clear();
    s->error_callbacks.clear();
    for (auto& cb : callbacks) cb(s->result);
}

void reject(const std::shared_ptr<State>& s, Values values, bool raise_if_uncaught) {
    if (s->executed) return;
    auto keep = s;
    s->result = std::move(values);
    s->executed = true;
    auto callbacks = std::move(s->error_callbacks);
    s->error_callbacks.clear();
    s->done_callbacks.clear();  // may destroy coroutines that waited for it: they can never resume
    if (callbacks.empty()) {
        if (!raise_if_uncaught) return;
        // An error that crossed from a worker carries its own traceback already.
        std::string text = first_value_text(s->result);
        std::string line = "Error: \t" + text +
                           (text.find("stack traceback:") == std::string::npos ? "\t" + traceback() : std::string()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        throw UncaughtError(s->result);
    }
    for (auto& cb : callbacks) cb(s->result);
}

void request_quiet_failure() { quiet_failure_requested = true; }
// Returns true when the request was still waiting, meaning that no coroutine has taken it since.
bool cancel_quiet_failure() { return std::exchange(quiet_failure_requested, false); }

void resume(std::coroutine_handle<promise::promise_type> h) {
    // The scope makes the coroutine's own loop current while it runs, even if that is none, and
    // puts the resumer's loop back afterwards, also when an exception passes through.
    CoroutineLoop::Scope scope(h.promise().loop);
    try {
        h.resume();
    } catch (...) {
        // A resumed coroutine that raised stays at its final suspend point until destroyed.
        if (h.done()) h.destroy();
        throw;
    }
}

void pass(Waiting& w) {
    if (w.main_thread) {
        platform::events::pump();
        while (auto e = platform::events::poll()) {
            if (e->name == "quit") {
                // Held back until `finish` pushes it again, so the wait does not swallow the quit.
                // A missing or nil code becomes 0, and of several quit events the last one counts.
                w.quit_code = e->args.empty() || e->args[0].is_nil() ? Value(0) : e->args[0];
            } else if (e->name == "threaderror") {
                throw ThreadError("Error in thread: " + first_value_text(e->args));
            }
        }
        if (auto& f = hooks().serve_main_thread_task) f();
    }
    if (auto& f = hooks().deliver_worker_answers) f();
    if (auto& f = hooks().apply_mirror_update) f();
}

void finish(Waiting& w) {
    if (w.quit_code) platform::events::push("quit", {*w.quit_code});
    w.quit_code.reset();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// coroutines

promise::promise_type::promise_type() : quiet(std::exchange(quiet_failure_requested, false)) {
    state->quiet_first_failure = quiet;
}

promise::promise_type::~promise_type() {
    if (quiet && !state->executed) {
        // A driven coroutine that can never finish (what it awaited was rejected): its driver
        // hears of it instead of waiting for ever.
        try {
            // Passing false keeps a rejection without listeners from raising. The catch is for
            // error callbacks that throw, since no exception may leave this destructor.
            detail::reject(state, {Value("coroutine abandoned: a promise it awaited was rejected")}, false);
        } catch (...) {
        }
    }
    if (!state->executed) {
        // Nothing settles it now; the coroutines waiting for it go with their callbacks.
        state->abandoned = true;
        auto done = std::move(state->done_callbacks);
        auto errors = std::move(state->error_callbacks);
        state->done_callbacks.clear();
        state->error_callbacks.clear();
    }
}

void promise::promise_type::return_value(Results r) { detail::resolve(state, std::move(r.values)); }

void promise::promise_type::unhandled_exception() {
    // With the traceback already in the text, `reject` finds "stack traceback:" and does not
    // append a second one when it prints.
    std::string text = current_error_text() + "\n" + traceback();
    if (!suspended) {
        // Before the first wait: nobody can have attached callbacks yet.
        detail::reject(state, {Value(text)}, !quiet);
        return;
    }
    if (quiet && !state->executed) {
        detail::reject(state, {Value(text)});
        return;
    }
    // Leaves through `h.resume()` to `detail::resume`, which destroys the frame and passes the
    // error to whoever resumed it. The promise itself is not rejected: its destructor marks it
    // abandoned.
    throw std::runtime_error(text);
}

void promise::Awaiter::await_suspend(std::coroutine_handle<promise::promise_type> h) {
    if (state_->abandoned) {
        h.destroy();  // it could never resume; this awaiter went with the frame
        return;
    }
    h.promise().suspended = true;
    auto owner = std::make_shared<FrameOwner>(h);
    state_->done_callbacks.push_back([owner](const Values&) {
        // Set before resuming, because from here on the frame belongs to the running coroutine. It
        // may end, or suspend on another promise with a new owner, and this owner must then not
        // destroy it.
        owner->resumed = true;
        detail::resume(owner->handle);
    });
}

Values promise::Awaiter::await_resume() { return state_->result; }

// ---------------------------------------------------------------------------------------------
// busy_await

Values busy_await(const promise& p) {
    if (p.executed()) return p.result();
    detail::Waiting w{platform::is_main_thread(), std::nullopt};
    for (;;) {
        detail::pass(w);
        if (p.executed()) break;
        platform::timer::sleep(pass_interval);
        // Checked again after the sleep, so that a promise settled in the meantime ends the wait
        // without another pass.
        if (p.executed()) break;
    }
    detail::finish(w);
    return p.result();
}

class LoopWait::Step : public detail::Poller {
public:
    Step(LoopWait* wait, std::coroutine_handle<promise::promise_type> h) : wait_(wait), handle_(h) {}
    bool step() override {
        detail::pass(wait_->waiting_);
        if (!wait_->p_.executed()) return false;
        detail::resume(handle_);  // may end the coroutine and with it this object's owner
        return true;
    }
    void destroy() override { handle_.destroy(); }

private:
    // Points to the awaiter inside the suspended frame, and that awaiter holds this object through
    // `poller_`. Once the coroutine has been resumed, the pointer must not be used.
    LoopWait* wait_;
    std::coroutine_handle<promise::promise_type> handle_;
};

LoopWait busy_await(const promise& p, InCoroutineLoop) { return LoopWait(p); }

LoopWait::LoopWait(promise p) : p_(std::move(p)) { waiting_.main_thread = platform::is_main_thread(); }

bool LoopWait::await_ready() {
    if (p_.executed()) return true;
    // One pass is made before suspending, so a promise that this pass settles never needs the
    // loop.
    detail::pass(waiting_);
    return p_.executed();
}

void LoopWait::await_suspend(std::coroutine_handle<promise::promise_type> h) {
    auto loop = h.promise().loop ? h.promise().loop : CoroutineLoop::current();
    // Thrown before `suspended` is set, so a coroutine that has not waited yet still reports it as
    // a failure before its first wait.
    if (!loop) throw std::logic_error("busy_await in a coroutine loop: no loop drives this coroutine");
    h.promise().suspended = true;
    poller_ = std::make_shared<Step>(this, h);
    // The loop stores only a weak pointer; when the frame is destroyed elsewhere, the entry
    // expires and is skipped.
    loop->yielded_.push_back(poller_);
}

Values LoopWait::await_resume() {
    detail::finish(waiting_);
    return p_.result();
}

// ---------------------------------------------------------------------------------------------
// loops, hooks, traces

void CoroutineLoop::abandon() {
    auto list = std::move(yielded_);
    yielded_.clear();
    for (auto& weak : list) {
        if (auto poller = weak.lock()) poller->destroy();  // the frame owns the poller: keep it to the end
    }
}

// Steps each wait once, from the newest to the oldest. Waits added meanwhile go to the fresh
// `yielded_` and are first stepped in the next call. With A, B, C waiting, if B finishes and its
// coroutine yields D, `keep` becomes C, A, is reversed to A, C, and the list ends as A, C, D.
void CoroutineLoop::resume_yielded() {
    Scope scope(shared_from_this());
    auto list = std::move(yielded_);
    yielded_.clear();
    std::vector<std::weak_ptr<detail::Poller>> keep;
    for (std::size_t i = list.size(); i-- > 0;) {
        auto poller = list[i].lock();
        if (!poller) continue;
        bool finished;
        try {
            finished = poller->step();
        } catch (...) {
            // The failing wait is dropped; the ones not reached yet stay.
            std::vector<std::weak_ptr<detail::Poller>> rest(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i));
            std::reverse(keep.begin(), keep.end());
            rest.insert(rest.end(), keep.begin(), keep.end());
            rest.insert(rest.end(), yielded_.begin(), yielded_.end());
            yielded_ = std::move(rest);
            throw;
        }
        if (!finished) keep.push_back(list[i]);
    }
    std::reverse(keep.begin(), keep.end());
    keep.insert(keep.end(), yielded_.begin(), yielded_.end());
    yielded_ = std::move(keep);
}

bool CoroutineLoop::has_yielded() const {
    return std::any_of(yielded_.begin(), yielded_.end(), [](const auto& w) { return !w.expired(); });
}

// Each scope stores the loop it displaced, so nested scopes have to end in reverse order.
// `entered` is called on a loop when it becomes current and again when an inner scope gives way to
// it.
CoroutineLoop::Scope::Scope(std::shared_ptr<CoroutineLoop> loop) : previous_(std::move(current_loop)) {
    current_loop = std::move(loop);
    if (current_loop) current_loop->entered();
}

CoroutineLoop::Scope::~Scope() {
    current_loop = std::move(previous_);
    if (current_loop) current_loop->entered();
}

std::shared_ptr<CoroutineLoop> CoroutineLoop::current() { return current_loop; }

Hooks& hooks() { return local<ThreadState>().hooks; }

TraceScope::TraceScope(std::string frame) { trace_frames.push_back(std::move(frame)); }
// Removes the last frame whichever scope added it, so scopes must end in reverse order on the
// thread that opened them.
TraceScope::~TraceScope() { trace_frames.pop_back(); }

// Call only while an exception is being handled: the bare `throw` rethrows it to learn its type,
// and without one the program terminates. Exceptions not derived from `std::exception` give an
// empty text.
std::string current_error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "";
    }
}

std::string traceback() {
    std::string t = "stack traceback:";
    // Innermost frame first: with "load" and then "parse" opened, the text lists "in parse" before
    // "in load".
    for (auto it = trace_frames.rbegin(); it != trace_frames.rend(); ++it) {
        t += "\n\tin ";
        t += *it;
    }
    return t;
}

}  // namespace qv::async

namespace qv::async {
bool detail_is_quiet(const promise& p) { return p.state_->quiet_first_failure; }
}  // namespace qv::async
