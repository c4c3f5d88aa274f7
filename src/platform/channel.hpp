// Named channels: the one process-wide registry through which threads exchange data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::platform {

class Channel {
public:
    explicit Channel(std::string name) : name_(std::move(name)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    const std::string& name() const { return name_; }

    // Appends a deep copy of the value; returns its message id (1, 2, ... per channel).
    std::uint64_t push(const Value& v);
    // True once the message with that id was popped, or the channel was cleared after it.
    bool has_read(std::uint64_t id);
    std::optional<Value> pop();
    std::optional<Value> peek();
    // Waits for a message and pops it; with a time-out in seconds, nothing when it ran out.
    std::optional<Value> demand(std::optional<double> timeout_seconds = std::nullopt);
    // Pushes and waits until the message was read; false when the time-out ran out first.
    bool supply(const Value& v, std::optional<double> timeout_seconds = std::nullopt);
    // Waits until the message with that id was read; false when the time-out ran out first.
    bool wait_read(std::uint64_t id, std::optional<double> timeout_seconds = std::nullopt);
    void clear();
    std::size_t count();

    // Runs f with the channel held: no other thread's operation interleaves. f may call any
    // operation of this channel.
    template <class F>
    auto perform_atomic(F&& f) -> decltype(f(*this)) {
        std::unique_lock lock(mutex_);
        return f(*this);
    }

private:
    std::string name_;
    std::recursive_mutex mutex_;
    // Waiters are counted so that a push or a pop with nobody waiting touches no condition, and
    // a push wakes one taker instead of all of them (many threads wait on one channel of
    // commands; each woken thread would take the channel's lock only to find the message gone).
    std::condition_variable_any pushed_;  // demand: a message arrived
    std::condition_variable_any read_;    // wait_read: a message left
    int takers_ = 0, readers_ = 0;
    std::deque<std::pair<std::uint64_t, Value>> queue_;
    std::uint64_t next_id_ = 1;
};

// The channel of that name, created on first use; it lives as long as the process.
Channel& get_channel(std::string_view name);

}  // namespace qv::platform
