// Helpers of the asset system tests: a fresh client context for the test thread, client threads
// that keep applying their mirror updates while they wait for jobs, and waits that keep the
// test (main) thread serving its tasks and mirror.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asset_system.hpp"
#include "asset_system/index.hpp"
#include "asset_system/loaders/utils.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "context.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "threadify.hpp"

namespace qv::test::assets {

using platform::Value;

// One pass of what the main thread does in a frame for the asset system.
inline void main_pass() {
    asset_system::run_main_thread_task();
    asset_system::mirror_client::update();
    threadify::update();
}

template <class Pred>
bool pump_until(Pred pred, double deadline_seconds = 30) {
    double end = platform::timer::now() + deadline_seconds;
    while (!pred()) {
        if (platform::timer::now() > end) return false;
        main_pass();
        platform::timer::sleep(0.001);
    }
    return true;
}

// The rejection text of a promise, waited for with busy_await; "(resolved)" when it resolved.
inline std::string rejection(const async::promise& p) {
    try {
        async::busy_await(p);
    } catch (const async::UncaughtError& e) {
        return e.values().empty() || !e.values()[0].is_string() ? std::string("?") : e.values()[0].as_string();
    }
    return "(resolved)";
}

// A thread that takes up the asset system and runs jobs given to it, applying its mirror updates
// between jobs for as long as it runs.
class ClientThread {
public:
    explicit ClientThread(std::string name) {
        thread_ = platform::Thread::create(std::move(name), [this](std::vector<Value>) { loop(); });
        thread_->start({});
        run([] {});
    }
    ~ClientThread() { end(); }
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    // Runs f in the thread; the test thread keeps serving while it waits.
    void run(std::function<void()> f) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto error = std::make_shared<std::string>();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([f = std::move(f), done, error] {
                try {
                    f();
                } catch (const async::UncaughtError& e) {
                    *error = e.values().empty() || !e.values()[0].is_string() ? "uncaught" : e.values()[0].as_string();
                } catch (const std::exception& e) {
                    *error = e.what();
                }
                done->store(true);
            });
        }
        ASSERT_TRUE(pump_until([&] { return done->load(); })) << "job did not finish";
        last_error_ = *error;
    }
    // The error the last job raised ("" when none).
    const std::string& last_error() const { return last_error_; }
    threadify::ThreadId id() const { return id_; }

    // Ends the thread (its state with it) and waits for it.
    void end() {
        if (!thread_) return;
        stop_ = true;
        pump_until([&] { return !thread_->is_running(); });
        thread_->join_ended();
        thread_.reset();
    }

private:
    void loop() {
        asset_system::load();
        id_ = threadify::thread_id();
        while (!stop_) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            if (job) {
                job();
                continue;
            }
            asset_system::mirror_client::update();
            threadify::update();
            platform::timer::sleep(0.001);
        }
    }

    std::shared_ptr<platform::Thread> thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> stop_{false};
    std::atomic<threadify::ThreadId> id_{0};
    std::string last_error_;
};

// A fresh client state for the test thread, with the asset system taken up.
struct AssetTest : ::testing::Test {
    Context ctx;
    Context::Scope scope{ctx};
    void SetUp() override { asset_system::load(); }
};

// Something a loader in the index thread and the test both touch.
template <class T>
class Shared {
public:
    void set(T v) {
        std::lock_guard lock(m_);
        v_ = std::move(v);
    }
    T get() const {
        std::lock_guard lock(m_);
        return v_;
    }
    template <class F>
    void with(F f) {
        std::lock_guard lock(m_);
        f(v_);
    }

private:
    mutable std::mutex m_;
    T v_{};
};

// A unique name per call, so tests running in one process never share an asset.
inline std::string unique(const std::string& base) {
    static std::atomic<int> n{0};
    return base + "_" + std::to_string(++n);
}

inline Value table_of(std::initializer_list<std::pair<const char*, Value>> fields) {
    Value t = Value::table();
    for (const auto& [k, v] : fields) t.set(Value(k), v);
    return t;
}

}  // namespace qv::test::assets
