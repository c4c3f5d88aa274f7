/*
 * Runs modules on worker threads and turns calls to them into promises. A call travels as an array
 * on the module's command channel; the worker's loop runs it as a plain function or a coroutine
 * and pushes the answer on a channel named after the module and the calling thread, where update()
 * pops it and settles the promise. The "threads" channel holds the map of workers, and its atomic
 * operation is the lock that orders starting a worker, queuing a command and failing a worker. A
 * calling thread must keep running update(), or its promises stay unsettled.
 */
#include "threadify.hpp"

#include <cstdio>
#include <stdexcept>

#include "async.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/thread.hpp"
#include "registry.hpp"

namespace qv::threadify {

using platform::Channel;
using platform::get_channel;
using platform::Thread;

namespace {

const char* const log_name = "threadify";

void log_line(std::vector<std::string> values) { log::write_line(log_name, values); }

using Definitions = registry::Registry<ModuleFactory>;

std::optional<ModuleFactory> find_factory(std::string_view name) { return Definitions::instance().find(name); }

// ---------------------------------------------------------------------------------------------
// client side

struct ThreadClient {
    std::string require_string;
    Channel* out_channel = nullptr;
    // Both maps hold the calls still waiting for an answer, under the same ids; entries are added
    // and erased in pairs.
    std::map<CallId, async::promise::Settle> resolvers;
    std::map<CallId, async::promise::Settle> rejecters;
};

// What this thread knows as a caller. by_name points at objects owned by clients, which stay in
// place when the vector grows because it holds them by unique_ptr.
struct ClientState {
    ThreadId id = 0;
    std::vector<std::unique_ptr<ThreadClient>> clients;  // in order of first use
    std::map<std::string, ThreadClient*, std::less<>> by_name;
};

// The channel holds the last number handed out. Pop and push form one atomic step, so two threads
// cannot draw the same id; an empty channel gives 1, a stored 4 gives 5.
ThreadId draw_thread_id() {
    return get_channel("thread_ids").perform_atomic([](Channel& c) {
        auto last = c.pop();
        double next = (last && last->is_number() ? last->as_number() : 0) + 1;
        c.push(Value(next));
        return static_cast<ThreadId>(next);
    });
}

// Drawn ids start at 1, so 0 marks a state not set up yet. The first use draws the id and
// registers update() as the async hook that delivers answers.
ClientState& client_state() {
    auto& s = local<ClientState>();
    if (!s.id) {
        s.id = draw_thread_id();
        async::hooks().deliver_worker_answers = [] { update(); };
    }
    return s;
}

void worker_entry(std::vector<Value> args);

// Inside the atomic operation on "threads": the module's worker, started when it has none that
// runs. The worker map holds one Thread handle per module name.
void ensure_worker(Channel& threads, const std::string& module, bool no_responses) {
    auto current = threads.peek();
    if (current && current->is_table()) {
        const Value& entry = current->get(Value(module));
        if (entry.is_handle()) {
            auto t = entry.handle_as<Thread>();
            if (t && t->is_running()) return;
        }
    }
    // The handle of a thread that has ended is started again; a new Thread is made only when the
    // map has no handle to reuse.
    auto t = [&] {
        if (current && current->is_table()) {
            const Value& entry = current->get(Value(module));
            if (entry.is_handle()) {
                if (auto old = entry.handle_as<Thread>(); old && !old->is_running()) return old;
            }
        }
        return Thread::create(module, worker_entry);
    }();
    // Started before the map is touched, so a start that throws leaves the map as it was.
    t->start({Value(module), Value(true), Value(no_responses)});
    // The map is edited as a copy that then replaces the old one, so the channel keeps the single
    // entry that peek() reads.
    Value map = current && current->is_table() ? current->deep_copy() : Value::table();
    map.set(Value(module), Value(std::static_pointer_cast<platform::Handle>(t)));
    threads.clear();
    threads.push(map);
}

// Sets up a module's client on first use. An unknown name throws before a worker is started or a
// client stored. Later calls return the stored client without looking at the worker, which
// push_command checks instead.
ThreadClient& client_for(std::string_view module, bool no_responses) {
    auto& s = client_state();
    if (auto it = s.by_name.find(module); it != s.by_name.end()) return *it->second;
    if (!find_factory(module)) throw std::runtime_error("module '" + std::string(module) + "' not found");
    get_channel("threads").perform_atomic([&](Channel& c) { ensure_worker(c, std::string(module), no_responses); });
    auto client = std::make_unique<ThreadClient>();
    client->require_string = std::string(module);
    client->out_channel = &get_channel(reply_channel(module, s.id));
    ThreadClient& ref = *client;
    s.clients.push_back(std::move(client));
    s.by_name.emplace(ref.require_string, &ref);
    return ref;
}

// Queues one call as caller id, call id, function name, then the arguments: thread 2 calling "add"
// with 3 and 4 as call 1 pushes {2, 1, "add", 3, 4}. parse_command relies on this order.
void push_command(const std::string& module, bool no_responses, CallId id, std::string_view function, Values args) {
    Value cmd = Value::table();
    auto& a = cmd.as_table().array;
    a.reserve(args.size() + 3);
    a.emplace_back(client_state().id);
    a.emplace_back(id);
    a.emplace_back(std::string(function));
    for (auto& v : args) a.push_back(std::move(v));
    Channel& commands = get_channel(command_channel(module));
    // Under the worker map's lock: a worker that is ending takes the same lock to answer what is
    // queued, so no command lands after it looked and before a new worker exists.
    get_channel("threads").perform_atomic([&](Channel& c) {
        // Needed for each command, as the worker may have ended since client_for started it.
        ensure_worker(c, module, no_responses);
        commands.push(cmd);
    });
}

// ---------------------------------------------------------------------------------------------
// worker side

struct WorkerState;

// One call being run by a worker. It points at the worker's state, which must outlive it, and
// answered makes sure the caller gets no second answer.
struct Task : async::CoroutineLoop {
    WorkerState* worker = nullptr;
    ThreadId caller = 0;
    CallId id = no_reply;
    std::string function;
    bool answered = false;
    std::optional<async::promise> result;

protected:
    void entered() override;
};

struct WorkerState {
    std::string name;
    Module module;
    ThreadId calling = 0;
    // Coroutine calls that had not settled when run_command returned.
    std::vector<std::shared_ptr<Task>> pending;
    std::optional<Value> in_hand;  // a command taken from the channel and not started yet
    std::map<ThreadId, Channel*> reply_channels;

    Channel& reply_to(ThreadId caller) {
        auto& ch = reply_channels[caller];
        if (!ch) ch = &get_channel(reply_channel(name, caller));
        return *ch;
    }
    // An answer is the call id, the success flag and at most one value: call 3 returning 7 gives
    // {3, true, 7}, and a call without results gives two entries. Further values are dropped.
    void reply(ThreadId caller, CallId id, bool ok, const Values& values) {
        if (id == no_reply) return;
        Value r = Value::table();
        auto& a = r.as_table().array;
        a.emplace_back(id);
        a.emplace_back(ok);
        if (!values.empty()) a.push_back(values[0]);
        reply_to(caller).push(r);
    }
    // The first answer wins. A task can be answered by its promise, by an error in resume_pending
    // or by fail_all, and the later ones must not reach the caller, whose call id may be in use
    // again.
    void answer(Task& t, bool ok, const Values& values) {
        if (t.answered) return;
        t.answered = true;
        reply(t.caller, t.id, ok, values);
    }
    std::string frame(const std::string& function) const { return "function '" + name + "." + function + "'"; }
};

// Tasks of several callers share one worker, so calling_thread_id() has to be set again for the
// task being entered.
void Task::entered() { worker->calling = caller; }

struct Command {
    ThreadId caller;
    CallId id;
    std::string function;
    Args args;
};

// Gives nothing unless the value starts with two numbers and a string. The nil pushed by the stop
// waker is turned away here too.
std::optional<Command> parse_command(const Value& v) {
    if (!v.is_table()) return std::nullopt;
    const auto& a = v.as_table().array;
    if (a.size() < 3 || !a[0].is_number() || !a[1].is_number() || !a[2].is_string()) return std::nullopt;
    return Command{static_cast<ThreadId>(a[0].as_number()), static_cast<CallId>(a[1].as_number()), a[2].as_string(),
                   Args(a.begin() + 3, a.end())};
}

void log_call_error(const WorkerState& w, const Command& c, const std::string& text) {
    std::vector<std::string> line{"Error calling '" + w.name + "." + c.function + "' with:"};
    for (const auto& a : c.args) line.push_back(log::to_text(a));
    log_line(std::move(line));
    log_line({text});
}

void log_resume_error(const WorkerState& w, const std::string& text) {
    log_line({"Error resuming coroutine in " + w.name});
    log_line({text});
}

std::string text_of(const Values& v) { return v.empty() ? std::string() : log::to_text(v[0]); }

// A plain operation is answered before this returns. A coroutine is answered here if it has
// already settled, otherwise it joins pending and its promise's callbacks answer later. Errors of
// the operation become failed answers and do not end the worker.
void run_command(WorkerState& w, Command c) {
    auto op = w.module.operations.find(c.function);
    if (op == w.module.operations.end() || (!op->second.is_coroutine() && !op->second.plain())) {
        w.reply(c.caller, c.id, false, {Value("'" + w.name + "." + c.function + "' is not a function")});
        return;
    }
    auto task = std::make_shared<Task>();
    task->worker = &w;
    task->caller = c.caller;
    task->id = c.id;
    task->function = c.function;
    w.calling = c.caller;
    async::TraceScope trace(w.frame(c.function));

    if (!op->second.is_coroutine()) {
        try {
            Values r = op->second.plain()(c.args);
            w.answer(*task, true, r);
        } catch (...) {
            std::string text = async::current_error_text() + "\n" + async::traceback();
            log_call_error(w, c, text);
            w.answer(*task, false, {Value(text)});
        }
        return;
    }

    std::optional<async::promise> p;
    try {
        async::CoroutineLoop::Scope scope(task);
        async::detail::request_quiet_failure();
        p = op->second.coroutine()(c.args);
        // The request is meant for the coroutine this operation starts. If it was taken but the
        // returned promise is not the quiet one, some other coroutine took it, and the call fails.
        // An untaken request is accepted, as for a promise made in another way.
        bool untaken = async::detail::cancel_quiet_failure();
        if (!untaken && !async::detail_is_quiet(*p)) {
            throw std::logic_error("'" + w.name + "." + c.function + "' started a coroutine it does not return");
        }
    } catch (...) {
        // Withdraws a request left over when the operation threw early, so that a later coroutine
        // does not pick it up.
        async::detail::cancel_quiet_failure();
        std::string text = async::current_error_text() + "\n" + async::traceback();
        log_call_error(w, c, text);
        w.answer(*task, false, {Value(text)});
        return;
    }
    if (p->executed()) {
        if (p->resolved()) {
            w.answer(*task, true, p->result());
        } else {
            log_call_error(w, c, text_of(p->result()));
            w.answer(*task, false, p->result());
        }
        return;
    }
    // The task now holds the promise while the promise's callbacks hold the task. For a call that
    // will not finish, release_pending breaks this ring by resetting result.
    task->result = p;
    Task* t = task.get();
    WorkerState* ws = &w;
    // The callbacks keep the task alive until its promise settles.
    p->done([task, ws](const Values& v) { ws->answer(*task, true, v); });
    p->err([task, ws](const Values& v) {
        log_resume_error(*ws, text_of(v));
        ws->answer(*task, false, v);
    });
    (void)t;
    w.pending.push_back(std::move(task));
}

void resume_pending(WorkerState& w) {
    // Walks backwards so that erasing entry i does not shift the entries still to be visited.
    for (std::size_t i = w.pending.size(); i-- > 0;) {
        // A shared copy keeps the task alive through the erase below.
        auto task = w.pending[i];
        if (!task->answered) {
            async::TraceScope trace(w.frame(task->function));
            try {
                task->resume_yielded();
            } catch (...) {
                std::string text = async::current_error_text() + "\n" + async::traceback();
                log_resume_error(w, text);
                w.answer(*task, false, {Value(text)});
            }
        }
        if (task->answered) w.pending.erase(w.pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// A worker that ends with an error answers every call it holds or that is queued for it, so no
// caller waits for ever, and leaves the worker map so that the next use starts a new worker.
void fail_all(WorkerState& w, const std::string& error) {
    Values failure{Value("worker '" + w.name + "' ended with an error: " + error)};
    auto self = platform::current_thread();
    // Draining the queue and removing the map entry must be one operation. This thread may still
    // count as running until it returns, so ensure_worker would otherwise accept it for a new
    // command that nobody reads.
    get_channel("threads").perform_atomic([&](Channel& threads) {
        Channel& commands = get_channel(command_channel(w.name));
        auto fail_command = [&](const Value& v) {
            if (auto c = parse_command(v)) w.reply(c->caller, c->id, false, failure);
        };
        // Holds a command when the update hook or update() threw after it was taken from the
        // channel but before it was run.
        if (w.in_hand) fail_command(*w.in_hand);
        while (auto v = commands.pop()) fail_command(*v);
        for (auto& t : w.pending) w.answer(*t, false, failure);
        auto map = threads.peek();
        if (map && map->is_table()) {
            const Value& entry = map->get(Value(w.name));
            // Only this thread's own entry is removed; a different worker registered under the
            // same name stays.
            if (entry.is_handle() && entry.as_handle() == std::static_pointer_cast<platform::Handle>(self)) {
                Value copy = map->deep_copy();
                copy.as_table().hash.erase(Value(w.name));
                threads.clear();
                threads.push(copy);
            }
        }
    });
}

// Calls still running are never answered now (or were failed by `fail_all`, their coroutines
// still suspended): their coroutines go, and with them the callbacks that hold the tasks.
void release_pending(WorkerState& w, bool answered_too) {
    // Emptied first, so the list being walked is a local one that code run by the teardown cannot
    // change.
    auto pending = std::move(w.pending);
    w.pending.clear();
    for (auto& task : pending) {
        // fail_all marks suspended tasks as answered, so after it the flag no longer tells that a
        // coroutine is finished, and its caller passes true.
        if (task->answered && !answered_too) continue;
        task->abandon();
        task->result.reset();
    }
}

// Builds the module and serves it until a stop is requested. Each pass takes at most one command
// and runs the update hook before that command.
void worker_main(WorkerState& w, bool no_responses) {
    auto factory = find_factory(w.name);
    if (!factory) throw std::runtime_error("module '" + w.name + "' not found");
    // The factory runs on the worker's own thread; an error here goes through fail_all, which also
    // answers commands queued meanwhile.
    w.module = (*factory)();
    Channel& commands = get_channel(command_channel(w.name));
    platform::set_stop_waker([&commands] { commands.push(Value()); });  // nil: only wakes the loop
    (void)no_responses;  // answers follow each call's CallId: -1 gets none, every other call one
    while (!platform::stop_requested()) {
        // Done before the wait is chosen, so finished tasks do not keep an otherwise idle worker
        // polling.
        std::erase_if(w.pending, [](const std::shared_ptr<Task>& t) { return t->answered; });
        bool timed = !w.pending.empty() || w.module.update_loop;  // pending: 10 ms passes
        // With nothing pending and no update hook the wait has no time limit; a command or the
        // stop waker's nil ends it.
        w.in_hand = timed ? commands.demand(0.01) : commands.demand();
        if (platform::stop_requested()) break;
        if (w.module.update_loop) w.module.update_loop();
        // A module without its own hook still gets the answers of the workers it calls, so an
        // operation that awaits one of them cannot hang.
        else if (loaded()) update();
        if (w.in_hand) {
            Value cmd = std::move(*w.in_hand);
            // Emptied before the command runs, because run_command answers it and fail_all would
            // otherwise answer it again.
            w.in_hand.reset();
            if (auto c = parse_command(cmd)) run_command(w, std::move(*c));
            else if (!cmd.is_nil()) log_line({"ignored a malformed command for " + w.name});
        } else {
            // Reached only when the wait brought no command, so queued commands go ahead of
            // coroutines that have yielded.
            resume_pending(w);
        }
    }
    release_pending(w, false);
}

// Thread function of a worker: the first argument is the module name and the third the
// no-responses flag; the second is not read.
void worker_entry(std::vector<Value> args) {
    auto& w = local<WorkerState>();
    w.name = args.at(0).as_string();
    bool no_responses = args.size() > 2 && args[2].truthy();
    try {
        worker_main(w, no_responses);
    } catch (...) {
        // fail_all has to come first, since it answers the tasks in pending and release_pending
        // empties that list. The error is then passed on to the thread.
        fail_all(w, async::current_error_text());
        release_pending(w, true);
        throw;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void define(std::string module_name, ModuleFactory factory) {
    // Only stores the factory; the module itself is built later by the worker that serves it.
    Definitions::instance().set(std::move(module_name), std::move(factory));
}

// The first call on a thread draws its id.
ThreadId thread_id() { return client_state().id; }

// Sets up the client and its worker now, so an unknown module fails here and not at the first
// call.
ThreadProxy require(std::string_view module_name, bool no_responses) {
    client_for(module_name, no_responses);
    return ThreadProxy(std::string(module_name), no_responses);
}

// Both maps get the call before its command is queued, and update() later settles it by id. Using
// a proxy required without responses throws directly and gives no promise.
async::promise ThreadProxy::call(std::string_view function, Values args) const {
    if (no_responses_) throw std::logic_error("'" + module_ + "' was required without responses: use send");
    ThreadClient& client = client_for(module_, no_responses_);
    return async::promise([&](const async::promise::Settle& resolve, const async::promise::Settle& reject) {
        CallId id = 1;
        // Finds the lowest free id, as the map is sorted: with 1, 2 and 4 waiting, the loop stops
        // at 4 with id 3. Ids are used again once answered.
        for (const auto& [used, settle] : client.resolvers) {
            if (used != id) break;
            ++id;
        }
        client.resolvers[id] = resolve;
        client.rejecters[id] = reject;
        try {
            push_command(module_, no_responses_, id, function, std::move(args));
        } catch (...) {
            // No answer can come for a command that was not queued, so the entries go and the id
            // is free again.
            client.resolvers.erase(id);
            client.rejecters.erase(id);
            throw;
        }
    });
}

// Registers nothing to settle, and the worker sends no answer for this call id, so the caller does
// not learn of a failure.
void ThreadProxy::send(std::string_view function, Values args) const {
    client_for(module_, no_responses_);
    push_command(module_, no_responses_, no_reply, function, std::move(args));
}

// Handles at most one answer per module on each call, so several waiting answers need several
// calls. A thread that has used no worker returns at once, without an id being drawn.
void update() {
    auto* s = Context::current().find<ClientState>();
    if (!s) return;
    // By index: a callback may start using another module, which appends a client.
    for (std::size_t i = 0; i < s->clients.size(); ++i) {
        ThreadClient& c = *s->clients[i];
        auto msg = c.out_channel->pop();
        if (!msg) continue;
        if (!msg->is_table() || msg->as_table().array.size() < 2 || !msg->as_table().array[0].is_number()) {
            log_line({"ignored a malformed answer from " + c.require_string});
            continue;
        }
        const auto& a = msg->as_table().array;
        auto id = static_cast<CallId>(a[0].as_number());
        bool ok = a[1].truthy();
        Values values;
        if (a.size() > 2) values.push_back(a[2]);
        auto res = c.resolvers.find(id);
        auto rej = c.rejecters.find(id);
        if (res == c.resolvers.end() || rej == c.rejecters.end()) continue;  // not a pending call of ours
        auto resolve = std::move(res->second);
        auto reject = std::move(rej->second);
        // Freed before the callbacks run, which may raise.
        c.resolvers.erase(res);
        c.rejecters.erase(rej);
        if (ok) {
            resolve(std::move(values));
        } else {
            // A failed call is logged here even when the promise's user handles the rejection.
            log_line({text_of(values)});
            reject(std::move(values));
        }
    }
}

// Looks the state up without creating it, so asking does not draw an id.
bool loaded() { return Context::current().find<ClientState>() != nullptr; }

// Gives 0 outside a worker, and in a worker that has not run a command yet.
ThreadId calling_thread_id() {
    auto* w = Context::current().find<WorkerState>();
    return w ? w->calling : 0;
}

std::string command_channel(std::string_view module_name) { return std::string(module_name) + "_cmd"; }

// Each caller has its own answer channel per module: "audio" and thread 3 give "audio_3_out". The
// worker and client_for must both build the name here, or answers would not arrive.
std::string reply_channel(std::string_view module_name, ThreadId caller) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%d_out", caller);
    return std::string(module_name) + buf;
}

}  // namespace qv::threadify
