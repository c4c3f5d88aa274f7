/*
 * Sends parts of files over sockets in HTTP's chunked coding from a few background threads.
 * Starting a transfer duplicates the descriptors and puts a job in the inbox of the least busy
 * worker, whose eventfd wakes it. The worker maps the file through a cache shared by the pool,
 * registers the socket with its own epoll and sends a bounded turn whenever there is room. A job
 * belongs to its worker from then on; the caller shares only the Transfer, through its atomics.
 * When a transfer ends, its state is published and the pool's eventfd is signalled.
 */
#include "platform/socket_sender.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qv::platform::socket_sender {

namespace {

// One socket is given at most this much a turn, so that a fast reader does not hold up the other
// sockets of its thread.
constexpr std::uint64_t turn_bytes = 4 << 20;

// A chunk's size line: 65536 gives "10000" and a line end.
std::string hex_line(std::uint64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx\r\n", static_cast<unsigned long long>(n));
    return buf;
}

// Adds one to an eventfd's counter, which makes it readable. Several signals before a read merge
// into one wake-up, so the reader must look at everything that may have changed.
void signal(int fd) {
    std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Needs a non-blocking descriptor: the first read resets the counter and the next one fails, which
// ends the loop.
void drain_fd(int fd) {
    std::uint64_t n;
    while (::read(fd, &n, sizeof n) > 0) {
    }
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores this process may run on, which can be fewer than the machine has.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Files mapped whole, shared by the transfers that send from them and kept a little while after
// the last one ended, so that a file sent again and again is mapped once (mapping and unmapping
// cost more than the sending itself).
struct Mapping {
    char* data = nullptr;
    std::size_t length = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // When a sweep first found the mapping unused, on the monotonic clock; -1 while it is in use.
    double idle_since = -1;
    ~Mapping() {
        if (data) ::munmap(data, length);
    }
};

double seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

// The cache of mappings, shared by all workers and guarded by one lock. It keeps a reference of
// its own to each entry, so a use count of 1 means that no job sends from it.
class Mappings {
public:
    // An idle mapping goes after this long (it keeps a removed or replaced file's space).
    static constexpr double keep_idle_seconds = 2;

    // The whole file's mapping (`st` is its status); nothing and the reason when it cannot be mapped.
    std::shared_ptr<Mapping> get(int fd, const struct stat& st, std::string& error) {
        std::lock_guard g(lock_);
        // A replaced file has another inode and an edited one normally another size or time, so a
        // changed file gets a fresh mapping instead of the old one.
        for (auto& m : maps_)
            if (m->device == st.st_dev && m->inode == st.st_ino && m->size == st.st_size &&
                m->modified.tv_sec == st.st_mtim.tv_sec && m->modified.tv_nsec == st.st_mtim.tv_nsec)
                return m;
        auto m = std::make_shared<Mapping>();
        // The mapping stays valid after `fd` is closed. A length of zero would fail here, which is
        // why Job::prepare returns early for an empty body.
        void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) {
            error = std::string("Could not read file: ") + std::strerror(errno);
            return nullptr;
        }
        m->data = static_cast<char*>(at);
        m->length = static_cast<std::size_t>(st.st_size);
        m->device = st.st_dev;
        m->inode = st.st_ino;
        m->size = st.st_size;
        m->modified = st.st_mtim;
        maps_.push_back(m);
        return m;
    }

    // Lets go of mappings that nobody used for a while (at most twice a second).
    void sweep() {
        double now = seconds_now();
        std::lock_guard g(lock_);
        if (now - last_sweep_ < 0.5) return;
        last_sweep_ = now;
        std::erase_if(maps_, [&](std::shared_ptr<Mapping>& m) {
            // The count can't rise from 1 during this check, because new references are handed out
            // only by get, under the same lock.
            if (m.use_count() > 1) {
                m->idle_since = -1;
                return false;
            }
            // Idle time runs from the sweep that first saw the mapping unused, not from the end of
            // the last transfer, so it can live somewhat longer than keep_idle_seconds.
            if (m->idle_since < 0) m->idle_since = now;
            return now - m->idle_since > keep_idle_seconds;
        });
    }

    void clear() {
        std::lock_guard g(lock_);
        maps_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<Mapping>> maps_;
    double last_sweep_ = 0;
};

namespace {

// A transfer as its thread sees it: a row of parts (the answer's head, the first size line, then
// each chunk's bytes followed by the line that ends it and starts the next) walked by a cursor.
struct Job {
    // The descriptors are the job's own duplicates, closed with it, and `map` keeps the file's
    // bytes in place for as long as the job may send them.
    std::shared_ptr<Transfer> transfer;
    int socket = -1;
    int file = -1;
    ChunkedFile body;
    std::shared_ptr<Mapping> map;
    const char* data = nullptr;  // byte `first` of the file
    // Full chunks are counted by `whole`; `rest` is the size of a shorter last one, or 0; `chunks`
    // counts both kinds.
    std::uint64_t chunks = 0, whole = 0, rest = 0;
    std::string head_whole, head_rest, next_whole, next_rest, last = "\r\n0\r\n\r\n";
    std::uint64_t part = 0;         // the part the cursor is in, of 2 * chunks + 2
    std::uint64_t part_offset = 0;  // bytes of it already sent

    ~Job() {
        if (socket >= 0) ::close(socket);
        if (file >= 0) ::close(file);
    }

    std::uint64_t part_count() const { return 2 * chunks + 2; }

    // The bytes of a part.
    std::pair<const char*, std::uint64_t> part_bytes(std::uint64_t p) const {
        if (p == 0) return {body.head.data(), body.head.size()};
        --p;
        // With no chunk before it, the end mark goes without its leading line break, which would
        // otherwise close a chunk's data.
        if (chunks == 0) return {last.data() + 2, last.size() - 2};
        if (p == 0) return whole > 0 ? std::pair{head_whole.data(), head_whole.size()} : std::pair{head_rest.data(), head_rest.size()};
        std::uint64_t k = (p - 1) / 2;
        if (p % 2 == 1) return {data + k * body.piece, k < whole ? body.piece : rest};
        if (k + 1 == chunks) return {last.data(), last.size()};
        if (k + 1 < whole) return {next_whole.data(), next_whole.size()};
        return {next_rest.data(), next_rest.size()};
    }

    // Maps the file and lays out the parts; the reason when it cannot.
    std::string prepare(Mappings& mappings) {
        // body.piece must be above zero, as it divides here.
        whole = body.count / body.piece;
        rest = body.count % body.piece;
        chunks = whole + (rest ? 1 : 0);
        head_whole = hex_line(body.piece);
        head_rest = hex_line(rest);
        next_whole = "\r\n" + head_whole;
        next_rest = "\r\n" + head_rest;
        if (body.count == 0) return {};
        struct stat st{};
        if (::fstat(file, &st) != 0) return std::strerror(errno);
        // Checked before anything is sent: once the head is out, the announced sizes can't be
        // taken back.
        if (static_cast<std::uint64_t>(st.st_size) < static_cast<std::uint64_t>(body.first) + body.count)
            return "Could not read file: it ended early";
        std::string error;
        map = mappings.get(file, st, error);
        if (!map) return error;
        // The bytes are only handed to sendmsg and not read in this process, so a page that has
        // gone comes back as EFAULT from the call instead of raising SIGBUS.
        data = map->data + body.first;
        return {};
    }

    enum class Outcome { more, blocked, done, closed, failed };

    // Sends what the socket takes, at most `turn_bytes`; the reason is left in `error`.
    Outcome pump(std::atomic<std::uint64_t>& sent, std::string& error) {
        std::uint64_t turn = 0;
        iovec parts[IOV_MAX];
        while (part < part_count()) {
            int n = 0;
            std::uint64_t asked = 0;
            for (std::uint64_t p = part; p < part_count() && n < IOV_MAX && turn + asked < turn_bytes; ++p, ++n) {
                auto [bytes, size] = part_bytes(p);
                // Only the first part gathered can be partly sent already.
                std::uint64_t skip = p == part ? part_offset : 0;
                parts[n] = {const_cast<char*>(bytes + skip), static_cast<std::size_t>(size - skip)};
                asked += size - skip;
            }
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<std::size_t>(n);
            // MSG_DONTWAIT makes just this call non-blocking. Setting O_NONBLOCK instead would
            // also change the caller's descriptor, since duplicates share their status flags.
            ssize_t r = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0) {
                int err = errno;
                if (err == EINTR) continue;
                if (err == EAGAIN || err == EWOULDBLOCK) return Outcome::blocked;
                if (err == ECONNRESET || err == EPIPE || err == ENOTCONN) return Outcome::closed;
                // A page of the file that is no longer there (it was cut short meanwhile).
                error = err == EFAULT ? "Could not read file: it ended early" : std::strerror(err);
                return Outcome::failed;
            }
            advance(static_cast<std::uint64_t>(r));
            // Counts all that went out, with the head and the size lines, so it ends above the
            // number of file bytes.
            sent.fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
            turn += static_cast<std::uint64_t>(r);
            // A short send means that the socket's buffer is full, so another call now would most
            // likely be refused.
            if (static_cast<std::uint64_t>(r) < asked) return part < part_count() ? Outcome::blocked : Outcome::done;
            if (turn >= turn_bytes) return part < part_count() ? Outcome::more : Outcome::done;
        }
        return Outcome::done;
    }

    // Moves the cursor over `n` sent bytes, across as many parts as they cover. `n` must not
    // exceed what is left of the parts; after the very last byte the cursor stands at
    // part_count().
    void advance(std::uint64_t n) {
        while (n > 0) {
            std::uint64_t left = part_bytes(part).second - part_offset;
            if (n < left) {
                part_offset += n;
                return;
            }
            n -= left;
            ++part;
            part_offset = 0;
        }
    }
};

}  // namespace

// A sending thread with its sockets.
struct Worker {
    int wake = -1;
    int epoll = -1;
    int done_signal = -1;  // the pool's
    Mappings* mappings = nullptr;
    std::mutex lock;
    // Filled by Pool::start and emptied by the worker, under `lock`; `jobs` is touched by the
    // worker's thread alone and needs none.
    std::vector<std::unique_ptr<Job>> inbox;
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> active{0};
    std::vector<std::unique_ptr<Job>> jobs;
    std::thread thread;

    // The socket must leave epoll explicitly: the caller's descriptor keeps the open socket alive,
    // so closing the duplicate would not remove it and events could carry a pointer to a dead job.
    // The error text is written before the release store, so a thread that sees the final state
    // with an acquire load also sees the text. The job itself is not destroyed here.
    void finish(Job& job, Transfer::State state, std::string error = {}) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, job.socket, nullptr);
        job.transfer->error_ = std::move(error);
        job.transfer->state_.store(state, std::memory_order_release);
        active.fetch_sub(1, std::memory_order_relaxed);
        signal(done_signal);
    }

    // Sends a turn of `job`; whether it is still going.
    bool serve(Job& job) {
        if (job.transfer->cancelled_.load(std::memory_order_acquire)) {
            finish(job, Transfer::State::failed, "cancelled");
            return false;
        }
        std::string error;
        switch (job.pump(job.transfer->sent_, error)) {
        case Job::Outcome::more:
        // Both simply wait for the next event, as a socket that still has room is reported again
        // at once.
        case Job::Outcome::blocked: return true;
        case Job::Outcome::done: finish(job, Transfer::State::done); return false;
        case Job::Outcome::closed: finish(job, Transfer::State::closed); return false;
        case Job::Outcome::failed: finish(job, Transfer::State::failed, error); return false;
        }
        return false;
    }

    // Destroys ended jobs, closing their descriptors and letting go of their mappings. Call it
    // only after a whole batch of events, because later events in the batch may still point to
    // them.
    void drop_finished() {
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [](const std::unique_ptr<Job>& j) { return j->transfer->state() != Transfer::State::sending; }),
                   jobs.end());
    }

    void run() {
        epoll_event events[64];
        while (!stopping.load(std::memory_order_acquire)) {
            // Wakes at least about once a second even without events, so that idle mappings are
            // still swept.
            int n = ::epoll_wait(epoll, events, 64, 1000);
            mappings->sweep();
            if (n < 0 && errno == EINTR) continue;
            bool changed = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.ptr == nullptr) {
                    // Drained before the inbox is taken: a job added after the swap signals again
                    // and is not missed.
                    drain_fd(wake);
                    std::vector<std::unique_ptr<Job>> fresh;
                    {
                        std::lock_guard g(lock);
                        // Only the swap is done under the lock, so mapping files does not hold up
                        // Pool::start.
                        fresh.swap(inbox);
                    }
                    for (auto& job : fresh) {
                        if (std::string reason = job->prepare(*mappings); !reason.empty()) {
                            finish(*job, Transfer::State::failed, reason);
                            continue;
                        }
                        // Level-triggered: a socket with room is offered again at every wait.
                        epoll_event e{};
                        e.events = EPOLLOUT;
                        e.data.ptr = job.get();
                        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, job->socket, &e) != 0) {
                            finish(*job, Transfer::State::failed, std::strerror(errno));
                            continue;
                        }
                        jobs.push_back(std::move(job));
                    }
                    // Cancelled ones end here, even when their sockets never have room again.
                    for (auto& job : jobs)
                        if (job->transfer->state() == Transfer::State::sending && job->transfer->cancelled_.load(std::memory_order_acquire)) {
                            finish(*job, Transfer::State::failed, "cancelled");
                            changed = true;
                        }
                    continue;
                }
                Job& job = *static_cast<Job*>(events[i].data.ptr);
                // The job may have been cancelled earlier in this same batch; it still exists,
                // because dropping waits for the batch to end.
                if (job.transfer->state() != Transfer::State::sending) continue;
                if (!serve(job)) changed = true;
            }
            if (changed) drop_finished();
        }
        // On stopping, unfinished transfers are marked as failed, so that nobody goes on waiting
        // for them.
        for (auto& job : jobs)
            if (job->transfer->state() == Transfer::State::sending) finish(*job, Transfer::State::failed, "cancelled");
        jobs.clear();
        std::lock_guard g(lock);
        for (auto& job : inbox) {
            job->transfer->error_ = "cancelled";
            job->transfer->state_.store(Transfer::State::failed, std::memory_order_release);
        }
        inbox.clear();
    }
};

void Transfer::cancel() {
    // Set before the wake-up, so that the worker finds it when it looks. This is a request only: a
    // transfer that ends first keeps its own result.
    cancelled_.store(true, std::memory_order_release);
    if (worker_ && state() == State::sending) signal(worker_->wake);
}

Pool::Pool(unsigned threads) : wanted_(threads ? threads : usable_cores()), mappings_(std::make_unique<Mappings>()) {}

Pool::~Pool() {
    // All workers are told to stop before the first is joined, so they wind down side by side; the
    // signal cuts short their wait in epoll.
    for (auto& w : workers_) {
        w->stopping.store(true, std::memory_order_release);
        signal(w->wake);
    }
    for (auto& w : workers_) {
        w->thread.join();
        ::close(w->epoll);
        ::close(w->wake);
    }
    // Closed last, since workers signal it while they end their transfers.
    if (wake_ >= 0) ::close(wake_);
}

// The first call creates the threads. workers_ is filled and read without a lock, so calls must
// not overlap. Until the transfer ends, nothing else may write to the socket, or its bytes would
// land in the middle of the answer.
std::shared_ptr<Transfer> Pool::start(int socket, const ChunkedFile& body) {
    if (workers_.empty()) {
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
        for (unsigned i = 0; i < wanted_; ++i) {
            auto w = std::make_unique<Worker>();
            w->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            w->epoll = ::epoll_create1(EPOLL_CLOEXEC);
            w->done_signal = wake_;
            w->mappings = mappings_.get();
            if (w->wake < 0 || w->epoll < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = nullptr;
            ::epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &e);
            // The worker lives on the heap, so this pointer holds when workers_ grows and moves
            // its elements.
            Worker* raw = w.get();
            w->thread = std::thread([raw] { raw->run(); });
            workers_.push_back(std::move(w));
        }
    }
    auto job = std::make_unique<Job>();
    job->transfer = std::make_shared<Transfer>();
    job->body = body;
    // Own duplicates let the caller close both of its descriptors as soon as this returns.
    job->socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    job->file = ::fcntl(body.file, F_DUPFD_CLOEXEC, 0);
    auto transfer = job->transfer;
    if (job->socket < 0 || job->file < 0) {
        transfer->error_ = std::strerror(errno);
        // The returned transfer has already failed and no signal follows for it, so the caller
        // must look at its state.
        transfer->state_.store(Transfer::State::failed, std::memory_order_release);
        return transfer;
    }
    Worker* least = workers_.front().get();
    for (auto& w : workers_)
        if (w->active.load(std::memory_order_relaxed) < least->active.load(std::memory_order_relaxed)) least = w.get();
    // Counted here and not when the worker picks the job up, so that a burst of starts spreads
    // over the workers.
    least->active.fetch_add(1, std::memory_order_relaxed);
    transfer->worker_ = least;
    {
        std::lock_guard g(least->lock);
        least->inbox.push_back(std::move(job));
    }
    signal(least->wake);
    return transfer;
}

// Resets the pool's signal. One reset can stand for several ended transfers, so call it before
// checking all of them: one that ends later signals anew.
void Pool::drain() {
    if (wake_ >= 0) drain_fd(wake_);
}

}  // namespace qv::platform::socket_sender
