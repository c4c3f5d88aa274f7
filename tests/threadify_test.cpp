/*
 * Runs worker modules end to end: a test defines a module, obtains a proxy through require, calls
 * operations on it and waits for the promises that come back. Commands reach the worker over a
 * channel per module, and answers return over a channel per module and calling thread, where
 * update or a wait matches them to pending calls by id. Some tests go around the proxy and read or
 * write those channels, or fetch the worker's Thread from the "threads" channel to watch it end.
 * Definitions outlive the test that made them, so module names are made unique and static counters
 * are reset at the start of a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>

#include "async.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/thread.hpp"
#include "threadify.hpp"

using qv::async::busy_await;
using qv::async::promise;
using qv::async::UncaughtError;
using qv::platform::get_channel;
using qv::platform::Thread;
using qv::platform::Value;
using qv::threadify::Args;
using qv::threadify::Module;
using qv::threadify::Values;
namespace threadify = qv::threadify;
namespace events = qv::platform::events;

namespace {

struct ThreadifyTest : ::testing::Test {
    qv::Context ctx;  // a fresh client: its own ThreadId and pending calls
    // Declared after ctx, so it ends before the context it refers to is destroyed.
    qv::Context::Scope scope{ctx};
    // A failing worker leaves a "threaderror" event behind; clearing before and after keeps it
    // from reaching a test that polls events or waits on the main thread.
    void SetUp() override { events::clear(); }
    void TearDown() override { events::clear(); }
};

// Drops both settle functions, so whoever waits on it stays suspended until its coroutine frame is
// destroyed.
promise never_settled() {
    return promise([](const promise::Settle&, const promise::Settle&) {});
}

// The text of the rejection that a wait raised.
std::string rejection_text(const promise& p) {
    // A fulfilled promise falls through to "(no rejection)", which makes a comparison with an
    // expected message fail readably. Exceptions of other types pass through to the test.
    try {
        busy_await(p);
    } catch (const UncaughtError& e) {
        // The first value is taken as the message; a rejection without values gives an empty text.
        return e.values().empty() ? "" : e.values()[0].as_string();
    }
    return "(no rejection)";
}

// A module name not used before in this process, so that tests also hold when repeated.
std::string unique(const std::string& base) {
    // One counter serves all base names: if the first call asks for "t_shared" it gets
    // "t_shared_1", and the next call ends in "_2" whatever its base.
    static std::atomic<int> n{0};
    return base + "_" + std::to_string(++n);
}

std::shared_ptr<Thread> worker_of(const std::string& module) {
    // peek leaves the table in the channel, where other users of the modules still need it. A
    // missing table or an entry that is no handle gives null.
    auto map = get_channel("threads").peek();
    if (!map || !map->is_table()) return nullptr;
    const Value& h = map->get(Value(module));
    return h.is_handle() ? h.handle_as<Thread>() : nullptr;
}

}  // namespace

TEST_F(ThreadifyTest, ThreadIdsAreHandedOutInOrderFromOne) {
    // Emptying this channel restarts the numbering, so the expected 1 and 2 hold whatever ran
    // earlier in the process.
    get_channel("thread_ids").clear();
    EXPECT_EQ(threadify::thread_id(), 1);
    std::atomic<int> other{0};
    auto t = Thread::create("id_taker", [&](std::vector<Value>) { other = threadify::thread_id(); });
    t->start({});
    // The thread writes to a local of this test, so it has to end before the value is read.
    ASSERT_TRUE(t->wait());
    EXPECT_EQ(other, 2);
    // Asking again returns the id this context already holds instead of taking a third one.
    EXPECT_EQ(threadify::thread_id(), 1);
}

TEST_F(ThreadifyTest, ModuleRequiredByTwoThreadsAtOnceRunsInOneWorker) {
    const std::string shared_mod = unique("t_shared");
    // Static, so the loader can use it without a capture and it stays valid for a worker that
    // outlives the test body.
    static std::atomic<int> loads;
    loads = 0;
    threadify::define(shared_mod, [] {
        ++loads;
        Module m;
        // Shared ownership keeps the counter alive after the loader returns, and copies of the
        // operation count on the same number.
        auto count = std::make_shared<int>(0);
        m.operations["next"] = [count](Args) { return Value(++*count); };
        return m;
    });
    // Neither thread passes the latch before the other arrives, so both calls of require compete
    // to start the worker.
    std::latch together(2);
    std::atomic<double> other_result{0};
    auto t = Thread::create("second_caller", [&](std::vector<Value>) {
        together.arrive_and_wait();
        auto proxy = threadify::require(shared_mod);
        other_result = busy_await(proxy.call("next")).at(0).as_number();
    });
    t->start({});
    together.arrive_and_wait();
    auto proxy = threadify::require(shared_mod);
    double mine = busy_await(proxy.call("next")).at(0).as_number();
    ASSERT_TRUE(t->wait());
    EXPECT_FALSE(t->get_error());
    // Two separate workers would load twice and each answer 1, making the sum below 2 instead of
    // 3.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(mine + other_result, 3);  // 1 and 2, in either order: one shared counter
}

TEST_F(ThreadifyTest, AnswersCarryTheFirstResultOnly) {
    const std::string results_mod = unique("t_results");
    threadify::define(results_mod, [] {
        Module m;
        m.operations["three"] = [](Args) { return Values{Value(1), Value(2), Value(3)}; };
        // Returns void, which must arrive as an empty list, unlike "nil", which arrives as a list
        // holding one empty Value.
        m.operations["nothing"] = [](Args) {};
        m.operations["nil"] = [](Args) { return Value(); };
        // Runs in the worker but reports the id of the thread whose command is being handled, so
        // the test compares it with its own id.
        m.operations["caller"] = [](Args) { return Value(threadify::calling_thread_id()); };
        m.operations["sum"] = [](Args a) { return a.at(0).as_number() + a.at(1).as_number(); };
        return m;
    });
    auto proxy = threadify::require(results_mod);
    // Five calls are made before the first wait, so each answer has to find its own promise among
    // several pending ones.
    promise three = proxy.call("three"), nothing = proxy.call("nothing"), nil = proxy.call("nil");
    promise caller = proxy.call("caller"), sum = proxy.call("sum", {Value(2), Value(40)});
    EXPECT_EQ(busy_await(three), Values{Value(1)});
    EXPECT_TRUE(busy_await(nothing).empty());
    EXPECT_EQ(busy_await(nil), Values{Value()});
    EXPECT_EQ(busy_await(caller), Values{Value(threadify::thread_id())});
    EXPECT_EQ(busy_await(sum), Values{Value(42)});
}

TEST_F(ThreadifyTest, FailingOperationRejectsTheCallerAndTheWorkerGoesOn) {
    const std::string fails_mod = unique("t_fails");
    threadify::define(fails_mod, [] {
        Module m;
        m.operations["fails"] = [](Args) -> Value { throw std::runtime_error("op failed"); };
        // The unreachable co_return makes this lambda a coroutine. Without it the throw would
        // leave the call itself, as in "fails", instead of rejecting the returned promise.
        m.operations["fails_async"] = [](Args) -> promise {
            throw std::runtime_error("async op failed");
            co_return {};
        };
        m.operations["ping"] = [](Args) { return Value("pong"); };
        // Registered but empty: the caller gets the same kind of message as for a name that was
        // never registered.
        m.operations["not_callable"] = threadify::Operation();
        return m;
    });
    auto proxy = threadify::require(fails_mod);
    std::string text = rejection_text(proxy.call("fails", {Value(1)}));
    // rfind with position 0 tests for a prefix, because the rest of the traceback is not fixed.
    EXPECT_EQ(text.rfind("op failed\nstack traceback:\n\tin function '" + fails_mod + ".fails'", 0), 0u) << text;
    testing::internal::CaptureStdout();  // the uncaught rejection prints its "Error: " line
    text = rejection_text(proxy.call("fails_async"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("async op failed\nstack traceback:", 0), 0u) << text;
    EXPECT_EQ(rejection_text(proxy.call("missing")), "'" + fails_mod + ".missing' is not a function");
    EXPECT_EQ(rejection_text(proxy.call("not_callable")), "'" + fails_mod + ".not_callable' is not a function");
    // Commands that are not commands are ignored.
    auto& commands = get_channel(threadify::command_channel(fails_mod));
    // A bare string and a table whose first entry is no id must both be skipped. The ping queued
    // behind them is answered only if the worker got past them.
    commands.push(Value("junk"));
    Value wrong = Value::table();
    wrong.as_table().push_back(Value("not an id"));
    commands.push(wrong);
    EXPECT_EQ(busy_await(proxy.call("ping")), Values{Value("pong")});
}

TEST_F(ThreadifyTest, WorkerAndCallerLogTheErrors) {
    const std::string logs_mod = unique("t_logs");
    threadify::define(logs_mod, [] {
        Module m;
        // Shared by two operations: "fails_later" stores its resolver here and "release" calls it,
        // so "release" must be handled second.
        auto release = std::make_shared<promise::Settle>();
        m.operations["fails"] = [](Args) -> Value { throw std::runtime_error("op failed"); };
        m.operations["fails_later"] = [release](Args) -> promise {
            // The resolver is stored while the promise is being built, before the coroutine
            // suspends, so a later command finds it set.
            co_await busy_await(promise([&](const promise::Settle& res, const promise::Settle&) { *release = res; }),
                                qv::async::in_coroutine_loop);
            throw std::runtime_error("failed after resuming");
            co_return {};
        };
        m.operations["release"] = [release](Args) { (*release)({}); };
        return m;
    });
    auto proxy = threadify::require(logs_mod);
    // Has to be set before the failing calls, as the worker writes its log lines while handling
    // them.
    qv::platform::fs::set_identity("qvlogcheck");  // the test identity logs nothing
    testing::internal::CaptureStdout();
    std::string first = rejection_text(proxy.call("fails", {Value(1), Value("x")}));
    promise later = proxy.call("fails_later");
    // Queued after "fails_later", so the resolver exists by now. The failure itself follows when
    // the coroutine is resumed.
    busy_await(proxy.call("release"));
    std::string second = rejection_text(later);
    std::string out = testing::internal::GetCapturedStdout();
    qv::platform::fs::set_identity("qvtest");
    // The arguments of the failed call are logged behind the message, separated by tabs: 1 and "x"
    // appear as "1\tx".
    EXPECT_NE(out.find("] [threadify]\tError calling '" + logs_mod + ".fails' with:\t1\tx\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] [threadify]\top failed\nstack traceback:"), std::string::npos) << out;
    EXPECT_NE(out.find("] [threadify]\tError resuming coroutine in " + logs_mod + "\n"), std::string::npos) << out;
    // Here the log line ends right after the message, while the rejection checked below continues
    // with a traceback.
    EXPECT_NE(out.find("] [threadify]\tfailed after resuming\n"), std::string::npos) << out;
    EXPECT_EQ(second.rfind("failed after resuming\nstack traceback:", 0), 0u) << second;
    EXPECT_EQ(first.rfind("op failed\n", 0), 0u);
}

TEST_F(ThreadifyTest, SmallestFreeCallIdIsReused) {
    const std::string ids_mod = unique("t_ids");
    // Handshake with the worker: "entered" tells the test that the worker is inside "block", and
    // "release" lets it out again.
    static std::atomic<bool> entered, release;
    entered = release = false;
    threadify::define(ids_mod, [] {
        Module m;
        m.operations["block"] = [](Args) {
            entered = true;
            entered.notify_all();
            // Returns at once if release is already true, so a release that comes early is not
            // lost.
            release.wait(false);
            return Value("unblocked");
        };
        m.operations["echo"] = [](Args a) { return a.at(0); };
        return m;
    });
    auto proxy = threadify::require(ids_mod);
    // The second entry of a command table is the call id.
    auto id_of = [](const std::optional<Value>& cmd) { return cmd.value().as_table().array.at(1).as_number(); };
    // The context is fresh, so this call takes id 1 and keeps it until the end of the test.
    promise p1 = proxy.call("block");
    entered.wait(false);  // the worker is busy, so the next commands stay queued for us to read
    auto& commands = get_channel(threadify::command_channel(ids_mod));
    promise p2 = proxy.call("echo", {Value("b")});
    promise p3 = proxy.call("echo", {Value("c")});
    // Popping takes the commands away from the worker, so p2 and p3 can be settled only by answers
    // the test writes itself.
    EXPECT_EQ(id_of(commands.pop()), 2);
    EXPECT_EQ(id_of(commands.pop()), 3);
    Value answer = Value::table();
    // Shaped like a worker's answer: the call id, true for success, then the result.
    answer.as_table().array = {Value(2), Value(true), Value("answered")};
    get_channel(threadify::reply_channel(ids_mod, threadify::thread_id())).push(answer);
    // Delivers the answer and frees id 2 while 1 and 3 are still pending, so the next call gets 2
    // rather than 4.
    threadify::update();
    EXPECT_EQ(qv::async::await(p2), Values{Value("answered")});
    promise p4 = proxy.call("echo", {Value("d")});
    EXPECT_EQ(id_of(commands.pop()), 2);
    proxy.send("echo", {Value("e")});
    // A send expects no answer, so it carries -1 and takes no id.
    EXPECT_EQ(id_of(commands.pop()), -1);
    EXPECT_FALSE(p3.executed());
    // The worker sleeps inside "block" until this is set and notified; p1 could not settle
    // otherwise.
    release = true;
    release.notify_all();
    EXPECT_EQ(busy_await(p1), Values{Value("unblocked")});
}

TEST_F(ThreadifyTest, ProxyOfAModuleWithoutResponsesOnlySends) {
    const std::string silent_mod = unique("t_silent");
    static std::atomic<int> received;
    received = 0;
    threadify::define(silent_mod, [] {
        Module m;
        m.operations["note"] = [](Args) {
            ++received;
            received.notify_all();
        };
        return m;
    });
    // The second argument asks for a proxy without responses: call throws, since no answer would
    // ever settle its promise.
    auto proxy = threadify::require(silent_mod, true);
    EXPECT_THROW(proxy.call("note"), std::logic_error);
    // Sent before "note", so once "note" has run, an answer to this command would already be in
    // the reply channel counted below.
    proxy.send("missing");  // ignored by the worker, no answer
    proxy.send("note");
    // Blocks until the count differs from 0, so it returns at once if "note" has already run.
    received.wait(0);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(get_channel(threadify::reply_channel(silent_mod, threadify::thread_id())).count(), 0u);
}

TEST_F(ThreadifyTest, SuspendedOperationsResumeWhenIdleLastFirst) {
    const std::string waits_mod = unique("t_waits");
    threadify::define(waits_mod, [] {
        // Touched only by operations, which run on the worker's thread, so it needs no lock.
        struct Shared {
            std::map<std::string, promise::Settle> waiting;
            std::string order;
        };
        auto s = std::make_shared<Shared>();
        Module m;
        // The coroutine reaches s through the lambda object, not through a copy in its frame, so
        // the operation must outlive its suspended calls.
        m.operations["wait_for"] = [s](Args a) -> promise {
            std::string key = a.at(0).as_string();
            promise p([&](const promise::Settle& res, const promise::Settle&) { s->waiting[key] = res; });
            Values v = co_await busy_await(p, qv::async::in_coroutine_loop);
            s->order += key;
            co_return v.at(0);
        };
        m.operations["release_all"] = [s](Args) {
            // Resolving does not resume a coroutine on the spot. The map is walked as A, B, so
            // immediate resumption would give the order "AB".
            for (auto& [key, resolve] : s->waiting) resolve({Value(key + "!")});
            s->waiting.clear();
        };
        m.operations["order"] = [s](Args) { return Value(s->order); };
        return m;
    });
    auto proxy = threadify::require(waits_mod);
    promise a = proxy.call("wait_for", {Value("A")});
    promise b = proxy.call("wait_for", {Value("B")});
    busy_await(proxy.call("release_all"));
    EXPECT_EQ(busy_await(a), Values{Value("A!")});
    EXPECT_EQ(busy_await(b), Values{Value("B!")});
    // Both waits were resolved by the same command; the one suspended last, B, was resumed first.
    EXPECT_EQ(busy_await(proxy.call("order")), Values{Value("BA")});
}

TEST_F(ThreadifyTest, OperationAwaitsAnotherWorker) {
    const std::string inner_mod = unique("t_inner");
    threadify::define(inner_mod, [] {
        Module m;
        m.operations["double"] = [](Args a) { return a.at(0).as_number() * 2; };
        return m;
    });
    // With the hook that delivers answers (as the asset index has), and without any hook.
    for (bool with_hook : {true, false}) {
        // A new name for each pass, since a worker already running under the old name would be
        // reused along with its hook setting.
        const std::string outer_mod = unique("t_outer");
        threadify::define(outer_mod, [inner_mod, with_hook] {
            Module m;
            m.operations["relay"] = [inner_mod](Args a) -> promise {
                // Here the worker is itself a client: the inner answer arrives in a reply channel
                // of its own thread and must be picked up there.
                promise doubled = threadify::require(inner_mod).call("double", {a.at(0)});
                Values v = co_await doubled;
                co_return Value(v.at(0).as_number() + 1);
            };
            if (with_hook) m.update_loop = [] { threadify::update(); };
            return m;
        });
        auto proxy = threadify::require(outer_mod);
        // Both relays are outstanding at once: 20 * 2 + 1 = 41 and 1 * 2 + 1 = 3.
        promise x = proxy.call("relay", {Value(20)});
        promise y = proxy.call("relay", {Value(1)});
        EXPECT_EQ(busy_await(x), Values{Value(41)}) << with_hook;
        EXPECT_EQ(busy_await(y), Values{Value(3)}) << with_hook;
    }
}

TEST_F(ThreadifyTest, DeadWorkerRejectsItsCallersAndIsRestartedOnNextUse) {
    const std::string dies_mod = unique("t_dies");
    static std::atomic<int> loads;
    static std::atomic<bool> die;
    loads = 0;
    die = false;
    threadify::define(dies_mod, [] {
        ++loads;
        Module m;
        m.operations["hang"] = [](Args) -> promise {
            co_await busy_await(never_settled(), qv::async::in_coroutine_loop);
            co_return {};
        };
        m.operations["loads"] = [](Args) { return Value(loads.load()); };
        m.update_loop = [] {
            // exchange clears the flag as it throws, so the restarted worker does not fail again.
            if (die.exchange(false)) throw std::runtime_error("hook failed");
        };
        return m;
    });
    auto proxy = threadify::require(dies_mod);
    ASSERT_EQ(busy_await(proxy.call("loads")), Values{Value(1)});
    // Keeps the first thread reachable after the restart, so its end and its error can be checked
    // below.
    auto first_worker = worker_of(dies_mod);
    ASSERT_TRUE(first_worker);

    std::string hang_text, after_text;
    // A thread of its own sees the rejection; a wait on the main thread could meet the thread
    // error first.
    auto client = Thread::create("client", [&](std::vector<Value>) {
        auto p = threadify::require(dies_mod);
        promise hang = p.call("hang");
        // Set after the call is made, so "hang" is pending when the worker ends.
        die = true;
        hang_text = rejection_text(hang);
        // The same proxy starts a second worker, whose loader raises the count to 2.
        after_text = qv::log::to_text(busy_await(p.call("loads")).at(0));
    });
    client->start({});
    ASSERT_TRUE(client->wait());
    EXPECT_FALSE(client->get_error());
    EXPECT_EQ(hang_text, "worker '" + dies_mod + "' ended with an error: hook failed");
    EXPECT_EQ(after_text, "2");
    ASSERT_TRUE(first_worker->wait());
    EXPECT_EQ(first_worker->get_error(), std::optional<std::string>("hook failed"));
    auto e = events::poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "threaderror");
    EXPECT_EQ(e->args.at(0).as_string(), "hook failed");
    // This thread's proxy reaches the new worker too.
    EXPECT_EQ(busy_await(proxy.call("loads")), Values{Value(2)});
}

TEST_F(ThreadifyTest, ModuleThatFailsToLoadEndsItsWorkerWithAThreadError) {
    const std::string broken_mod = unique("t_broken");
    // The return type is spelled out because a body that only throws would be deduced as void.
    threadify::define(broken_mod, []() -> Module { throw std::runtime_error("cannot load"); });
    auto proxy = threadify::require(broken_mod);
    promise p = proxy.call("anything");
    // Either error may arrive first, so both are accepted, each with its own text.
    try {
        busy_await(p);  // the main thread's wait meets the worker's thread error or its failed answer
        ADD_FAILURE() << "no error";
    } catch (const UncaughtError& e) {
        EXPECT_EQ(e.values().at(0).as_string(), "worker '" + broken_mod + "' ended with an error: cannot load");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in thread: cannot load");
    }
    // A name without a definition fails in the caller, before any worker is involved.
    EXPECT_THROW(threadify::require("t_never_defined"), std::runtime_error);
}

TEST_F(ThreadifyTest, StoppedWorkerFreesTheOperationsStillWaiting) {
    const std::string waits_mod = unique("t_stops");
    // Owned only by the waiting coroutine's frame: it goes when the frame is destroyed.
    static std::weak_ptr<int> held_by_frame;
    threadify::define(waits_mod, [] {
        Module m;
        m.operations["hang"] = [](Args) -> promise {
            auto mine = std::make_shared<int>(1);
            held_by_frame = mine;
            co_await busy_await(never_settled(), qv::async::in_coroutine_loop);
            co_return Value(*mine);
        };
        m.operations["ping"] = [](Args) { return Value(true); };
        return m;
    });
    auto proxy = threadify::require(waits_mod);
    promise hang = proxy.call("hang");
    ASSERT_EQ(busy_await(proxy.call("ping")), Values{Value(true)});  // "hang" is suspended by now
    EXPECT_FALSE(held_by_frame.expired());
    auto worker = worker_of(waits_mod);
    ASSERT_TRUE(worker);
    // An orderly stop, unlike the failing hook above: the frame is destroyed but the caller gets
    // no answer, so its promise stays unsettled.
    worker->request_stop();
    // The frame belongs to the worker, so the thread must have ended before the weak pointer is
    // checked.
    ASSERT_TRUE(worker->wait());
    EXPECT_TRUE(held_by_frame.expired());
    EXPECT_FALSE(hang.executed());
}
