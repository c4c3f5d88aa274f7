// Threads that send answer bodies made of file bytes to sockets, so that a server's own thread
// only hands the transfer over and looks in on it. The bytes go from the file's pages straight
// into the socket (mapped, gathered by the hundreds a system call), framed as chunks, and as much
// goes out as each socket takes; a thread waits for any of its sockets to have room, so a slow
// reader holds up no other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::platform::socket_sender {

struct Worker;
class Mappings;

// `head`, then bytes [first, first + count) of an open file as a chunked body: chunks of `piece`
// bytes (the last holds what remains), each "<byte count in lower-case hex>\r\n<bytes>\r\n", then
// "0\r\n\r\n".
struct ChunkedFile {
    std::string head;
    int file = -1;
    std::int64_t first = 0;
    std::uint64_t count = 0;
    std::size_t piece = 1024;
};

// One transfer, seen by its owner and by the sending thread.
class Transfer {
public:
    enum class State { sending, done, closed, failed };

    State state() const { return state_.load(std::memory_order_acquire); }
    // Bytes of the head and the framed body that went out so far.
    std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
    // Why it failed (once `state` is failed).
    const std::string& error() const { return error_; }
    // Asks the thread to stop sending; the state then ends as failed ("cancelled") soon after.
    // Not while its pool is being destroyed (which ends every transfer itself).
    void cancel();

private:
    friend class Pool;
    friend struct Worker;
    std::atomic<State> state_{State::sending};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> cancelled_{false};
    std::string error_;
    Worker* worker_ = nullptr;
};

class Pool {
public:
    // `threads` 0: one per core this process may run on. The threads start with the first transfer.
    explicit Pool(unsigned threads = 0);
    // Stops every transfer and waits for the threads.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts sending `body` to the connected socket `socket` from where nothing of the body went
    // out yet. Both handles are duplicated (closing them afterwards is safe; the connection stays
    // open until the transfer ends). The socket is used non-blocking.
    std::shared_ptr<Transfer> start(int socket, const ChunkedFile& body);

    // A handle that turns readable when a transfer has ended since the last `drain` (-1 before the
    // first transfer).
    int wake_handle() const { return wake_; }
    void drain();

    unsigned thread_count() const { return static_cast<unsigned>(workers_.size()); }

private:
    unsigned wanted_;
    int wake_ = -1;
    std::mutex lock_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<Mappings> mappings_;
};

}  // namespace qv::platform::socket_sender
