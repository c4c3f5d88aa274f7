// Threads of the program. Each run of a thread has its own qv::Context, so module state of one
// thread is never seen by another. A run that ends with an error pushes the event "threaderror"
// (arguments: the error message, the thread's name) onto the main thread's event queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform {

class Thread : public Handle, public std::enable_shared_from_this<Thread> {
public:
    using Entry = std::function<void(std::vector<Value> args)>;

    // A thread that is not started yet; it can travel inside a Value (a shared handle).
    static std::shared_ptr<Thread> create(std::string name, Entry entry);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    std::string_view type_name() const override { return "Thread"; }
    const std::string& name() const { return name_; }

    // Starts a new run with these arguments; throws when a run is still going. A thread whose run
    // has ended can be started again.
    void start(std::vector<Value> args);
    bool is_running() const;
    // How many runs were started.
    unsigned runs() const;
    // Blocks until the current run has ended (at once when none runs); false when the time-out ran
    // out first. It does not pump events, worker replies or mirror updates: the main thread and
    // threads that hold assets wait on a promise with async::busy_await instead.
    bool wait(std::optional<double> timeout_seconds = std::nullopt);
    // The error message of the last run when it ended with an error.
    std::optional<std::string> get_error() const;

    // Asks the thread to end (used when the process ends): sets the flag its entry can test with
    // platform::stop_requested() and calls the waker its entry installed, if any.
    void request_stop();
    // Joins the system thread of a run that has ended (never blocks on a running one).
    void join_ended();

private:
    Thread(std::string name, Entry entry);
    void run(std::vector<Value> args);

    friend void set_stop_waker(std::function<void()> waker);
    friend bool stop_requested();

    std::string name_;
    Entry entry_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::thread thread_;
    bool running_ = false;
    unsigned runs_ = 0;
    std::optional<std::string> error_;
    std::atomic<bool> stop_{false};
    std::function<void()> waker_;
};

// The Thread whose run is executing the caller; nullptr outside such a run.
std::shared_ptr<Thread> current_thread();
// True in the thread that started the process.
bool is_main_thread();
// True when the current Thread was asked to end; always false outside a Thread.
bool stop_requested();
// Installs, for the current Thread's run, a function that wakes it from its wait when a stop is
// requested (for instance by pushing onto the channel it waits on).
void set_stop_waker(std::function<void()> waker);

}  // namespace qv::platform
