/*
 * Pins down how promises, coroutines that return promises, and the blocking busy_await behave when
 * work settles, fails or is abandoned. Many tests build a Pending, register callbacks or start one
 * of the small coroutines on it, settle it by hand, and check what had already run when the
 * settling call returned. Continuations run on the settling caller's stack, so errors raised in
 * them surface there as well. Several busy_await tests use the apply_mirror_update hook to count
 * passes and settle the promise after enough of them. The event queue is state shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "async.hpp"
#include "context.hpp"
#include "platform/events.hpp"
#include "platform/thread.hpp"

using qv::async::busy_await;
using qv::async::CoroutineLoop;
using qv::async::promise;
using qv::async::UncaughtError;
using qv::async::Values;
using qv::platform::Value;
namespace events = qv::platform::events;

namespace {

// A pending promise and the functions that settle it.
struct Pending {
    // Declared before p on purpose: members are built in order, and the executor assigns both of
    // these while p is being constructed. Placed after p, they would be assigned before their own
    // lifetime began.
    promise::Settle resolve, reject;
    promise p{[this](promise::Settle res, promise::Settle rej) {
        resolve = std::move(res);
        reject = std::move(rej);
    }};
};

// The scope follows ctx so that it is entered after ctx exists and left before ctx is destroyed.
// The queue is reached through free functions, so it is emptied on both sides of a test to keep
// leftover events from changing the next result.
struct AsyncTest : ::testing::Test {
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    void SetUp() override { events::clear(); }
    void TearDown() override { events::clear(); }
};

// Reading the names consumes the events: poll removes one at a time until it returns nothing, so a
// second call gives an empty list.
std::vector<std::string> drain_event_names() {
    std::vector<std::string> names;
    while (auto e = events::poll()) names.push_back(e->name);
    return names;
}

}  // namespace

TEST_F(AsyncTest, CallbacksAddedAfterSettlingRunAtOnceOnlyForTheirOutcome) {
    Pending ok;
    ok.resolve({Value(1), Value("two")});
    std::vector<std::string> seen;
    ok.p.done([&](const Values& v) { seen.push_back("done " + std::to_string(v.size())); });
    ok.p.err([&](const Values&) { seen.push_back("err on resolved"); });
    EXPECT_EQ(seen, std::vector<std::string>{"done 2"});

    Pending failed;
    // The handler is registered before the reject below. Without it, the rejection would count as
    // uncaught and reject itself would throw.
    failed.p.err([&](const Values& v) { seen.push_back("err " + v.at(0).as_string()); });
    failed.reject({Value("bad")});
    failed.p.done([&](const Values&) { seen.push_back("done on rejected"); });
    failed.p.err([&](const Values&) { seen.push_back("late err"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"done 2", "err bad", "late err"}));
    EXPECT_TRUE(failed.p.executed());
    EXPECT_FALSE(failed.p.resolved());

    // Settling again changes nothing.
    ok.reject({Value("late")});
    // The first outcome wins: after the late reject and this second resolve, the result is still
    // the original 1, not 9.
    ok.resolve({Value(9)});
    EXPECT_TRUE(ok.p.resolved());
    EXPECT_EQ(ok.p.result().at(0).as_number(), 1);
}

TEST_F(AsyncTest, CallbacksRunInOrderOnTheResolversStackWithNoValues) {
    Pending pending;
    std::vector<int> order;
    pending.p.done([&](const Values& v) { order.push_back(static_cast<int>(v.size())); })
        .done([&](const Values&) { order.push_back(10); });
    EXPECT_FALSE(pending.p.executed());
    // An empty value list is a valid result. The first callback records its size, 0, and the
    // chained one then records 10, so the order of the numbers shows the order of the calls.
    pending.resolve({});
    EXPECT_EQ(order, (std::vector<int>{0, 10}));
    EXPECT_TRUE(qv::async::await(pending.p).empty());
}

TEST_F(AsyncTest, UncaughtRejectionPrintsThenRaisesInTheRejectingCode) {
    Pending pending;
    testing::internal::CaptureStdout();
    try {
        // With no err callback registered, reject prints the message and then throws into the code
        // that called it. The promise is already marked as executed by then, as checked after the
        // catch.
        pending.reject({Value("it broke")});
        ADD_FAILURE() << "no error raised";
    } catch (const UncaughtError& e) {
        EXPECT_STREQ(e.what(), "Uncaught error in promise");
        EXPECT_EQ(e.values().at(0).as_string(), "it broke");
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Only the start is compared, since the traceback that follows depends on where the call was
    // made.
    EXPECT_EQ(out.rfind("Error: \tit broke\tstack traceback:", 0), 0u) << out;
    EXPECT_TRUE(pending.p.executed());

    // A worker's error text brings its traceback along: one is enough.
    Pending from_worker;
    testing::internal::CaptureStdout();
    EXPECT_THROW(from_worker.reject({Value("it broke there\nstack traceback:\n\tin function 'w.op'")}), UncaughtError);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error: \tit broke there\nstack traceback:\n\tin function 'w.op'\n");
}

TEST_F(AsyncTest, ExecutorErrorsReachTheCallerOfNew) {
    // The executor runs inside the promise constructor, so its exception passes straight to
    // whoever is constructing the promise instead of becoming a rejection.
    EXPECT_THROW(promise([](promise::Settle, promise::Settle) { throw std::runtime_error("executor"); }),
                 std::runtime_error);
}

namespace {
promise never_waits(int a) { co_return Values{Value(a), Value(a * 2)}; }
// The co_return is never reached, but its presence makes this a coroutine. Without it, the throw
// would be an ordinary exception that bypasses the promise.
promise raises_at_once() {
    throw std::runtime_error("at once");
    co_return {};
}
// The promise is taken by value, so the suspended frame holds its own handle to it. The log is a
// bare pointer and must outlive the coroutine. The result is the first value plus one, or 0 when
// the awaited promise resolves with no values.
promise waits_for(promise p, std::vector<std::string>* log) {
    log->push_back("before");
    Values v = co_await p;
    log->push_back("after " + std::to_string(v.size()));
    co_return Value(v.empty() ? 0 : v[0].as_number() + 1);
}
// Waits on a coroutine that is itself waiting, so one resolve has to travel through two suspended
// frames.
promise chain(promise p, std::vector<std::string>* log) {
    Values v = co_await waits_for(p, log);
    co_return Value(v.at(0).as_number() * 10);
}
promise raises_after_wait(promise p) {
    co_await p;
    throw std::runtime_error("after resume");
    co_return {};
}
// Its destructor runs when the coroutine frame holding it is destroyed, which lets a test see the
// release of a frame that it cannot reach directly.
struct Flag {
    bool* destroyed;
    ~Flag() { *destroyed = true; }
};
// The flag is created before the wait, so it lives in the suspended frame. If resumed stays false
// while destroyed turns true, the frame was dropped without being continued.
promise holds_flag(promise p, bool* destroyed, bool* resumed) {
    Flag f{destroyed};
    co_await p;
    *resumed = true;
    co_return {};
}
}  // namespace

TEST_F(AsyncTest, AsyncFunctionThatNeverSuspendsIsResolvedOnReturn) {
    promise p = never_waits(4);
    ASSERT_TRUE(p.resolved());
    std::vector<double> got;
    p.done([&](const Values& v) {
        for (auto& x : v) got.push_back(x.as_number());
    });
    EXPECT_EQ(got, (std::vector<double>{4, 8}));
    EXPECT_EQ(qv::async::await(p).size(), 2u);
}

TEST_F(AsyncTest, AsyncFunctionRaisingBeforeItsFirstWaitRaisesToItsCaller) {
    testing::internal::CaptureStdout();
    try {
        // The error comes before the first wait, so the call throws and never hands back a
        // promise. The caller gets no chance to attach an err callback, which is why this counts
        // as uncaught.
        raises_at_once();
        ADD_FAILURE() << "no error raised";
    } catch (const UncaughtError& e) {
        EXPECT_EQ(e.values().at(0).as_string().rfind("at once\nstack traceback:", 0), 0u);
    }
    // A newline follows the message here, not the tab seen for a plain rejection, because the
    // error text already carries its own traceback.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error: \tat once\n", 0), 0u);
}

TEST_F(AsyncTest, SuspendedFunctionsContinueInsideTheResolve) {
    Pending source;
    std::vector<std::string> log;
    promise outer = chain(source.p, &log);
    EXPECT_EQ(log, std::vector<std::string>{"before"});
    EXPECT_FALSE(outer.executed());
    double final_value = 0;
    outer.done([&](const Values& v) { final_value = v.at(0).as_number(); });
    // The value 2 resumes waits_for, which returns 2 + 1 = 3; that resumes chain, which returns 3
    // * 10 = 30 and fires the done callback.
    source.resolve({Value(2)});
    // Everything ran on the resolver's stack, before resolve returned.
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after 1"}));
    EXPECT_EQ(final_value, 30);
}

TEST_F(AsyncTest, ErrorAfterResumingIsRaisedInTheResolvingCode) {
    Pending source;
    promise f = raises_after_wait(source.p);
    try {
        // The function has already returned its promise to its caller, so an error after the wait
        // goes to the code that resolved the source. The promise f stays unsettled, unlike in the
        // case of an error before the first wait.
        source.resolve({});
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("after resume\nstack traceback:", 0), 0u) << e.what();
    }
    EXPECT_FALSE(f.executed());
}

TEST_F(AsyncTest, ErrorOfADoneCallbackRunByTheResolutionCountsAsTheFunctions) {
    Pending source;
    std::vector<std::string> log;
    promise f = waits_for(source.p, &log);
    // This callback runs while the coroutine is resolving f, itself inside source.resolve. Its
    // error therefore leaves through the same path as one thrown in the coroutine body, with a
    // traceback added after the message.
    f.done([](const Values&) { throw std::runtime_error("callback failed"); });
    try {
        source.resolve({Value(1)});
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("callback failed\n", 0), 0u) << e.what();
    }
}

TEST_F(AsyncTest, AwaitOutsideACoroutine) {
    EXPECT_EQ(qv::async::await(qv::async::resolved({Value(5)})).at(0).as_number(), 5);
    Pending pending;
    try {
        // Plain await does not block: it can hand back the result of a settled promise, as above,
        // but raises on a pending one.
        qv::async::await(pending.p);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot await outide of an async function");
    }
}

TEST_F(AsyncTest, RejectionNeverResumesTheWaiterAndReleasesIt) {
    Pending source;
    bool destroyed = false, resumed = false;
    promise f = holds_flag(source.p, &destroyed, &resumed);
    // This callback makes the rejection a handled one, so the reject below returns normally and
    // the checks after it can run.
    source.p.err([](const Values&) {});
    source.reject({Value("no")});
    // Both source and f are still in scope here, so the frame was released by the rejection itself
    // and not by the handles going away.
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(f.executed());
    EXPECT_TRUE(destroyed);  // the suspended frame does not leak
}

TEST_F(AsyncTest, WaiterOfAPromiseNothingCanSettleIsReleased) {
    bool destroyed = false, resumed = false;
    // Its resolve and reject functions go with the executor: nothing can settle it any more.
    promise f = holds_flag(promise([](const promise::Settle&, const promise::Settle&) {}), &destroyed, &resumed);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(f.executed());

    // An abandoned coroutine releases what waits for it in turn.
    destroyed = false;
    bool outer_destroyed = false, outer_resumed = false;
    // Holds a copy of the resolve function beyond the executor. Keeping that one is enough for the
    // promise to remain pending, even though the reject function is dropped.
    std::optional<promise::Settle> keep;
    promise inner = holds_flag(promise([&](const promise::Settle& res, const promise::Settle&) { keep = res; }),
                               &destroyed, &resumed);
    promise outer = holds_flag(inner, &outer_destroyed, &outer_resumed);
    EXPECT_FALSE(outer_destroyed);
    keep.reset();  // the inner coroutine's frame goes, and its promise can never settle
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(outer_destroyed);
    EXPECT_FALSE(outer_resumed);
}

// ---------------------------------------------------------------------------------------------
// busy_await

TEST_F(AsyncTest, BusyAwaitOnASettledPromiseTouchesNoEvents) {
    // Queued before the wait and still there afterwards: a settled promise returns its result
    // without a pass that would poll the queue.
    events::push("quit", {Value(3)});
    EXPECT_EQ(busy_await(qv::async::resolved({Value(1)})).at(0).as_number(), 1);
    EXPECT_EQ(drain_event_names(), std::vector<std::string>{"quit"});
}

TEST_F(AsyncTest, MainThreadWaitReissuesTheLastQuitAndDropsOtherEvents) {
    Pending pending;
    std::vector<std::string> order;
    int passes = 0;
    // The hooks capture the test's locals by reference, so they must not be called after the test
    // body ends.
    qv::async::hooks().serve_main_thread_task = [&] { order.push_back("task"); };
    qv::async::hooks().apply_mirror_update = [&] {
        order.push_back("mirror");
        if (++passes == 1) {
            // Events of the next pass.
            events::push("quit", {Value(2)});
            events::push("resize", {Value(800), Value(600)});
            events::push("quit", {Value(5)});
            events::push("keypressed", {Value("a")});
        } else {
            pending.resolve({Value("ok")});
        }
    };
    // The first pass finds no events and queues four. The second reads them, remembers the quit
    // with 5 over the one with 2, drops the resize and the key press, and then resolves the
    // promise. On return, the remembered quit is pushed back.
    Values v = busy_await(pending.p);
    EXPECT_EQ(v.at(0).as_string(), "ok");
    EXPECT_EQ(order, (std::vector<std::string>{"task", "mirror", "task", "mirror"}));
    auto e = events::poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "quit");
    EXPECT_EQ(e->args.at(0).as_number(), 5);
    EXPECT_FALSE(events::poll());
}

TEST_F(AsyncTest, MainThreadWaitRaisesAThreadErrorAndForgetsTheQuit) {
    Pending pending;
    // The quit is queued ahead of the error, so the wait has already taken it when it raises. It
    // is not put back, which leaves the queue empty.
    events::push("quit", {});
    events::push("threaderror", {Value("boom"), Value("worker")});
    try {
        busy_await(pending.p);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in thread: boom");
    }
    EXPECT_TRUE(drain_event_names().empty());
}

TEST_F(AsyncTest, OtherThreadsWaitWithoutTakingTheMainThreadsEvents) {
    events::push("quit", {Value(7)});
    int passes = 0;
    bool served_main_task = false;
    auto t = qv::platform::Thread::create("waiter", [&](std::vector<Value>) {
        Pending pending;
        // Installed from inside the worker so that a call would be noticed: the waiting worker
        // makes its mirror passes but must leave main-thread tasks alone.
        qv::async::hooks().serve_main_thread_task = [&] { served_main_task = true; };
        qv::async::hooks().apply_mirror_update = [&] {
            if (++passes == 3) pending.resolve({});
        };
        busy_await(pending.p);
    });
    t->start({});
    // The wait has to come before the checks below, because the worker writes passes and
    // served_main_task without a lock.
    ASSERT_TRUE(t->wait());
    EXPECT_FALSE(t->get_error()) << *t->get_error();
    EXPECT_EQ(passes, 3);
    EXPECT_FALSE(served_main_task);
    EXPECT_EQ(drain_event_names(), std::vector<std::string>{"quit"});
}

namespace {
// The in_coroutine_loop tag selects the form of busy_await that is itself awaited: it yields to
// the current loop between passes instead of blocking the thread.
promise loop_waiter(promise p, int* resumed_with) {
    Values v = co_await busy_await(p, qv::async::in_coroutine_loop);
    *resumed_with = static_cast<int>(v.at(0).as_number());
    co_return Value(*resumed_with + 1);
}
}  // namespace

TEST_F(AsyncTest, WaitInACoroutineLoopYieldsOncePerPass) {
    Pending pending;
    int passes = 0, resumed_with = 0;
    qv::async::hooks().apply_mirror_update = [&] {
        if (++passes == 3) pending.resolve({Value(41)});
    };
    auto loop = std::make_shared<CoroutineLoop>();
    // The loop is made current just while the coroutine starts. Later passes are run through
    // loop->resume_yielded(), after this scope has ended.
    promise f = [&] {
        CoroutineLoop::Scope scope(loop);
        return loop_waiter(pending.p, &resumed_with);
    }();
    EXPECT_EQ(passes, 1);  // one pass, then it yielded
    EXPECT_TRUE(loop->has_yielded());
    loop->resume_yielded();
    EXPECT_EQ(passes, 2);
    EXPECT_FALSE(f.executed());
    // The third pass resolves with 41, so the coroutine finishes in this same call without
    // yielding again and returns 41 + 1 = 42.
    loop->resume_yielded();
    EXPECT_EQ(resumed_with, 41);
    EXPECT_EQ(qv::async::await(f).at(0).as_number(), 42);
    EXPECT_FALSE(loop->has_yielded());
}

TEST_F(AsyncTest, WaitInACoroutineLoopNeedsALoop) {
    Pending pending;
    int resumed_with = 0;
    testing::internal::CaptureStdout();
    // No loop scope is active, so the wait fails before the coroutine first suspends and the error
    // is raised to the caller as uncaught. The capture keeps the printed message out of the test
    // output.
    EXPECT_THROW(loop_waiter(pending.p, &resumed_with), UncaughtError);
    testing::internal::GetCapturedStdout();
}
