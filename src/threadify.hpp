// Worker modules: a module runs in a worker thread of its own (one per module per process) and
// every other thread calls its operations by name; each call is a command on the module's channel
// "<module>_cmd", and its answer comes back on "<module>_<ThreadId>_out" and settles the
// caller's promise when the caller runs `update`. Also hands out the thread ids.
//
// A worker module is defined by name with a factory that builds it inside its worker thread (so
// its state lives in that thread's context). Only the operations of its table can be called:
//
//     threadify::define("asset_system.index", [] {
//         threadify::Module m;
//         m.operations["request"] = [](threadify::Args a) -> async::promise {
//             // may suspend: co_await async::busy_await(p, async::in_coroutine_loop)
//             co_return Value(...);
//         };
//         m.operations["ping"] = [](threadify::Args a) { return Values{a.at(0)}; };
//         m.update_loop = [] { threadify::update(); };
//         return m;
//     });
//     auto index = threadify::require("asset_system.index");
//     async::promise p = index.call("request", {"font", 12});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"

namespace qv::threadify {

using platform::Value;
using Values = std::vector<Value>;
using Args = std::vector<Value>;
using ThreadId = int;
using CallId = int;
inline constexpr CallId no_reply = -1;

// One callable operation of a worker module. The answer is its first result. A coroutine
// operation (returning async::promise, written as a coroutine) may suspend; the worker resumes it
// when idle and answers when it finishes.
class Operation {
public:
    Operation() = default;
    Operation(std::function<Values(Args)> f) : plain_(std::move(f)) {}
    Operation(std::function<Value(Args)> f)
        : plain_([g = std::move(f)](Args a) { return Values{g(std::move(a))}; }) {}
    Operation(std::function<void(Args)> f)
        : plain_([g = std::move(f)](Args a) { g(std::move(a)); return Values{}; }) {}
    Operation(std::function<async::promise(Args)> f) : coroutine_(std::move(f)) {}

    // Lambdas convert by their return type.
    template <class F>
        requires std::is_invocable_v<F&, Args>
    Operation(F f) : Operation(wrap(std::move(f))) {}

    bool is_coroutine() const { return static_cast<bool>(coroutine_); }
    const std::function<Values(Args)>& plain() const { return plain_; }
    const std::function<async::promise(Args)>& coroutine() const { return coroutine_; }

private:
    template <class F>
    static Operation wrap(F f) {
        using R = std::invoke_result_t<F&, Args>;
        if constexpr (std::is_same_v<R, async::promise>) return Operation(std::function<async::promise(Args)>(std::move(f)));
        else if constexpr (std::is_same_v<R, void>) return Operation(std::function<void(Args)>(std::move(f)));
        else if constexpr (std::is_same_v<R, Values>) return Operation(std::function<Values(Args)>(std::move(f)));
        else return Operation(std::function<Value(Args)>([g = std::move(f)](Args a) { return Value(g(std::move(a))); }));
    }

    std::function<Values(Args)> plain_;
    std::function<async::promise(Args)> coroutine_;
};

struct Module {
    std::map<std::string, Operation, std::less<>> operations;
    // `_threadify_update_loop`: when set, the worker waits at most 10 ms for a command and calls
    // it once per pass of its loop. An error it raises ends the worker thread.
    std::function<void()> update_loop;
};
using ModuleFactory = std::function<Module()>;

// Makes a worker module known to the process (a later definition replaces an earlier one for
// workers started after it).
void define(std::string module_name, ModuleFactory factory);

// This thread's ThreadId, drawn from the shared counter on first use (the main thread draws first
// and gets 1).
ThreadId thread_id();

class ThreadProxy {
public:
    const std::string& module_name() const { return module_; }
    bool no_responses() const { return no_responses_; }
    // Calls the operation in the worker: a promise of its first result, settled by `update`.
    // Not on a proxy required with no_responses.
    async::promise call(std::string_view function, Values args = {}) const;
    // Calls the operation without expecting an answer (CallId -1).
    void send(std::string_view function, Values args = {}) const;

private:
    friend ThreadProxy require(std::string_view, bool);
    ThreadProxy(std::string module, bool no_responses) : module_(std::move(module)), no_responses_(no_responses) {}
    std::string module_;
    bool no_responses_;
};

// A proxy for the module's worker, started when it does not run (or ended with an error).
ThreadProxy require(std::string_view module_name, bool no_responses = false);

// Delivers at most one answer per worker module this thread uses; a failed answer is logged and
// rejects its promise, which raises "Uncaught error in promise" out of update.
void update();
// True once this thread uses the worker layer as a client.
bool loaded();

// In a worker: the ThreadId of the thread whose command is running (`_threadify_calling_thread_id`).
ThreadId calling_thread_id();

// Channel names.
std::string command_channel(std::string_view module_name);
std::string reply_channel(std::string_view module_name, ThreadId caller);

}  // namespace qv::threadify
