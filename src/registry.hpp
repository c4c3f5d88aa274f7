// A process-wide table of named code: worker module factories, asset loaders, main-thread
// operations. Code, not state, so one table for the process (not a context slot); filled at
// start-up and read from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::registry {

template <class T>
class Registry {
public:
    // The one table of this kind, alive until the process ends (threads read it to the last).
    static Registry& instance() {
        static Registry* r = new Registry;
        return *r;
    }

    // Adds an entry, or replaces the one of that name.
    void set(std::string name, T entry) {
        std::lock_guard lock(mutex_);
        by_name_[std::move(name)] = std::move(entry);
    }

    // A copy of the entry, taken under the lock (the caller runs it without holding it).
    std::optional<T> find(std::string_view name) const {
        std::lock_guard lock(mutex_);
        auto it = by_name_.find(name);
        if (it == by_name_.end()) return std::nullopt;
        return it->second;
    }

    // Every entry by name, copied under the lock.
    std::map<std::string, T, std::less<>> snapshot() const {
        std::lock_guard lock(mutex_);
        return by_name_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, T, std::less<>> by_name_;
};

}  // namespace qv::registry
