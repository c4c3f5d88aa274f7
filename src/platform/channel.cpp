/*
 * Each channel is a queue of messages with ascending ids, guarded by one recursive mutex. Takers
 * sleep on pushed_ and those waiting for a read sleep on read_; both are counted under the mutex,
 * so the side that changes the queue knows whether to notify. Whether a message was read is not
 * stored: it follows from comparing its id with the one at the front.
 */
#include "platform/channel.hpp"

#include <chrono>
#include <memory>
#include <unordered_map>

namespace qv::platform {

std::uint64_t Channel::push(const Value& v) {
    // Copied before locking, so a large value does not hold up the channel's other users.
    Value copy = v.deep_copy();
    std::unique_lock lock(mutex_);
    std::uint64_t id = next_id_++;
    queue_.emplace_back(id, std::move(copy));
    if (takers_ > 0) pushed_.notify_one();
    return id;
}

bool Channel::has_read(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    // FIFO: a message is read once every message before it is gone and it is gone too.
    std::uint64_t first_unread = queue_.empty() ? next_id_ : queue_.front().first;
    // After pushes 1, 2 and 3 and one pop the front is 2, so only id 1 counts as read. An empty
    // queue compares with next_id_, which keeps ids not yet given out unread.
    return id < first_unread;
}

std::optional<Value> Channel::pop() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Value v = std::move(queue_.front().second);
    queue_.pop_front();
    if (readers_ > 0) read_.notify_all();
    return v;
}

std::optional<Value> Channel::peek() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return queue_.front().second;
}

std::optional<Value> Channel::demand(std::optional<double> timeout_seconds) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty(); };
    if (!ready()) {
        // No time to wait: just look (a wait of none still costs a system call).
        if (timeout_seconds && *timeout_seconds <= 0) return std::nullopt;
        ++takers_;
        bool got = true;
        if (timeout_seconds) {
            // The result is the condition's state at the end, so a message arriving right at the
            // deadline is still taken.
            got = pushed_.wait_for(lock, std::chrono::duration<double>(*timeout_seconds), ready);
        } else {
            pushed_.wait(lock, ready);
        }
        --takers_;
        if (!got) return std::nullopt;
    }
    Value v = std::move(queue_.front().second);
    queue_.pop_front();
    // A wake-up that a timed-out taker swallowed is passed on while messages are left.
    if (!queue_.empty() && takers_ > 0) pushed_.notify_one();
    if (readers_ > 0) read_.notify_all();
    return v;
}

// The message may be popped between the push and the wait; the id comparison then returns true at
// once. After a time-out it stays queued.
bool Channel::supply(const Value& v, std::optional<double> timeout_seconds) { return wait_read(push(v), timeout_seconds); }

bool Channel::wait_read(std::uint64_t id, std::optional<double> timeout_seconds) {
    std::unique_lock lock(mutex_);
    auto read = [&] { return id < (queue_.empty() ? next_id_ : queue_.front().first); };
    if (read()) return true;
    ++readers_;
    bool done = true;
    if (timeout_seconds) {
        auto d = std::chrono::duration<double>(*timeout_seconds < 0 ? 0 : *timeout_seconds);
        done = read_.wait_for(lock, d, read);
    } else {
        read_.wait(lock, read);
    }
    --readers_;
    return done;
}

void Channel::clear() {
    std::unique_lock lock(mutex_);
    // next_id_ is kept, so the dropped ids count as read and their waiters return true.
    queue_.clear();
    if (readers_ > 0) read_.notify_all();
}

std::size_t Channel::count() {
    std::unique_lock lock(mutex_);
    return queue_.size();
}

Channel& get_channel(std::string_view name) {
    static std::mutex registry_mutex;
    static std::unordered_map<std::string, std::unique_ptr<Channel>> registry;
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(std::string(name));
    if (it == registry.end()) {
        it = registry.emplace(std::string(name), std::make_unique<Channel>(std::string(name))).first;
    }
    return *it->second;
}

}  // namespace qv::platform
