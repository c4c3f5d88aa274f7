#include "platform/file_watcher.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace qv::platform::file_watcher {

namespace {
// Any change; reading (open, access, close without writing) is no change.
constexpr std::uint32_t change_mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF |
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
}  // namespace

bool available() {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

Watcher::Watcher() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw Error(std::string("file change notification is not available: ") + std::strerror(errno));
}

Watcher::~Watcher() {
    if (fd_ >= 0) close(fd_);
}

int Watcher::start(const std::string& native_path, Callback callback) {
    int wd = inotify_add_watch(fd_, native_path.c_str(), change_mask);
    if (wd < 0) throw Error(std::strerror(errno));
    int id = next_id_++;
    watches_.emplace(id, Watch{wd, std::move(callback)});
    return id;
}

void Watcher::stop(int id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    int wd = it->second.descriptor;
    watches_.erase(it);
    // Two paths of one file share a descriptor: it ends with its last watch.
    for (const auto& [other, w] : watches_) {
        if (w.descriptor == wd) return;
    }
    inotify_rm_watch(fd_, wd);
}

bool Watcher::active(int id) const { return watches_.count(id) != 0; }

void Watcher::poll() {
    struct Event {
        int descriptor;
        std::uint32_t mask;
    };
    std::vector<Event> events;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            events.push_back({e->wd, e->mask});
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    for (const auto& e : events) {
        std::optional<std::string> error;
        if (e.mask & IN_Q_OVERFLOW) error = "event queue overflow";
        // The watches that the event concerns, looked up now: a callback may have stopped some.
        std::vector<int> ids;
        for (const auto& [id, w] : watches_) {
            if (error || w.descriptor == e.descriptor) ids.push_back(id);
        }
        for (int id : ids) {
            auto it = watches_.find(id);
            if (it == watches_.end()) continue;
            if ((e.mask & IN_IGNORED) && !error) {
                // The system ended the watch (the file is gone): that is a change too.
                Callback cb = it->second.callback;
                watches_.erase(it);
                cb(std::nullopt);
                continue;
            }
            Callback cb = it->second.callback;
            cb(error);
        }
    }
}

}  // namespace qv::platform::file_watcher
