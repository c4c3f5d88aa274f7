#include "platform/thread.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "context.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"

namespace qv::platform {

namespace {

const std::thread::id main_thread_id = std::this_thread::get_id();
thread_local Thread* current = nullptr;

// Every thread that was started, owned here until its run has ended and it was joined: so the
// process can end the runs before its statics go away (a thread blocked on a channel while the
// channel registry is destroyed would be undefined), and no thread ever has to detach itself.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Thread>> threads;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: used from the exit handler
    return *r;
}

// Drops the threads whose run has ended and that nobody else holds (their destructor joins).
void reap(std::vector<std::shared_ptr<Thread>>& out) {
    std::lock_guard lock(registry().mutex);
    auto& v = registry().threads;
    for (auto it = v.begin(); it != v.end();) {
        if (it->use_count() == 1 && !(*it)->is_running()) {
            out.push_back(std::move(*it));
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

void stop_all_at_exit() {
    std::vector<std::shared_ptr<Thread>> alive;
    {
        std::lock_guard lock(registry().mutex);
        alive = registry().threads;
    }
    for (auto& t : alive) {
        if (t->is_running()) t->request_stop();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto& t : alive) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        t->wait(left > 0 ? left : 0);
    }
    std::lock_guard lock(registry().mutex);
    for (auto& t : registry().threads) {
        if (!t->is_running()) t->join_ended();
    }
}

void register_thread(const std::shared_ptr<Thread>& t) {
    static const bool installed = [] {
        // The channel registry must outlive the exit handler, so it is created before the handler
        // is registered (handlers and statics are torn down in reverse order).
        get_channel("threads");
        std::atexit(stop_all_at_exit);
        return true;
    }();
    (void)installed;
    std::vector<std::shared_ptr<Thread>> ended;
    reap(ended);
    std::lock_guard lock(registry().mutex);
    auto& v = registry().threads;
    if (std::find(v.begin(), v.end(), t) == v.end()) v.push_back(t);
}

}  // namespace

Thread::Thread(std::string name, Entry entry) : name_(std::move(name)), entry_(std::move(entry)) {}

std::shared_ptr<Thread> Thread::create(std::string name, Entry entry) {
    return std::shared_ptr<Thread>(new Thread(std::move(name), std::move(entry)));
}

Thread::~Thread() {
    join_ended();
    if (thread_.joinable()) thread_.detach();  // only if released on its own thread
}

void Thread::join_ended() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::start(std::vector<Value> args) {
    std::unique_lock lock(mutex_);
    if (running_) throw std::runtime_error("thread '" + name_ + "' is already running");
    if (thread_.joinable()) thread_.join();  // the previous run has ended already
    running_ = true;
    ++runs_;
    error_.reset();
    stop_ = false;
    for (auto& a : args) a = a.deep_copy();
    lock.unlock();
    register_thread(shared_from_this());  // keeps this object alive while it runs
    lock.lock();
    thread_ = std::thread([this, args = std::move(args)]() mutable { run(std::move(args)); });
}

void Thread::run(std::vector<Value> args) {
    std::optional<std::string> error;
    {
        Context ctx;
        Context::Scope scope(ctx);
        current = this;
        try {
            entry_(std::move(args));
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        current = nullptr;
    }
    if (error) events::push("threaderror", {Value(*error), Value(name_)});
    std::lock_guard lock(mutex_);
    error_ = error;
    waker_ = nullptr;
    running_ = false;
    ended_.notify_all();
}

bool Thread::is_running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

unsigned Thread::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

bool Thread::wait(std::optional<double> timeout_seconds) {
    std::unique_lock lock(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        throw std::runtime_error("thread '" + name_ + "' cannot wait for itself");
    }
    auto ended = [&] { return !running_; };
    if (timeout_seconds) {
        return ended_.wait_for(lock, std::chrono::duration<double>(*timeout_seconds < 0 ? 0 : *timeout_seconds), ended);
    }
    ended_.wait(lock, ended);
    return true;
}

std::optional<std::string> Thread::get_error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void Thread::request_stop() {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waker = waker_;
    }
    if (waker) waker();
}

std::shared_ptr<Thread> current_thread() { return current ? current->shared_from_this() : nullptr; }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }

bool stop_requested() { return current && current->stop_.load(); }

void set_stop_waker(std::function<void()> waker) {
    if (!current) return;
    bool stop_now;
    {
        std::lock_guard lock(current->mutex_);
        current->waker_ = waker;
        stop_now = current->stop_;
    }
    if (stop_now && waker) waker();
}

}  // namespace qv::platform
