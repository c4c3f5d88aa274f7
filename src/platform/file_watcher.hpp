// Change notification for files and folders of the native file system (inotify). One Watcher is
// one notification queue: `start` begins watching a path, `poll` delivers the events that have
// arrived to the callbacks of their watches without waiting.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::platform::file_watcher {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the platform's notification facility can be used.
bool available();

class Watcher {
public:
    // Called with no error for any change of the watched file or folder (written, attributes
    // changed, moved, deleted, an entry created or removed in a folder), or with the error text
    // when the queue reports one.
    using Callback = std::function<void(const std::optional<std::string>& error)>;

    Watcher();  // throws Error when the facility is not available
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Starts watching a native path; returns the watch's id. Throws Error with the system's
    // message (for instance when the path does not exist).
    int start(const std::string& native_path, Callback callback);
    // Ends a watch (nothing when it has ended already). Callable from a callback.
    void stop(int id);
    bool active(int id) const;
    // Delivers the events that have arrived, without waiting for more.
    void poll();

private:
    struct Watch {
        int descriptor;
        Callback callback;
    };
    int fd_ = -1;
    int next_id_ = 1;
    std::map<int, Watch> watches_;  // by id
};

}  // namespace qv::platform::file_watcher
