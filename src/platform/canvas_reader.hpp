// Reads canvases back without waiting for their drawing: a read copies (and resolves) the
// canvas into one of a few images of its own and hands the work to the GL; its pixels are taken
// frames later, once the GL has got there, so that the next frames are made and drawn meanwhile.
// Reads come out in the order they were started. The GL objects are made on the first read and
// freed by release() or the destructor, on the thread that draws (its GL context current).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/canvas.hpp"

namespace qv::platform {

class CanvasReader {
public:
    using Use = std::function<void(const std::uint8_t* rgba)>;

    explicit CanvasReader(int buffers = 3);
    ~CanvasReader();
    CanvasReader(const CanvasReader&) = delete;
    CanvasReader& operator=(const CanvasReader&) = delete;

    int buffers() const { return static_cast<int>(slots_.size()); }
    int pending() const { return static_cast<int>(queue_.size()); }

    // Queues a read of the canvas as drawn so far; when every buffer is in flight, the oldest
    // read is taken first and handed to `use`.
    void start(Canvas& canvas, const Use& use);
    // Waits for the oldest read and hands its pixels (8-bit RGBA, rows from the top, no
    // padding) to `use`, valid during the call only; false when no read is pending.
    bool take(const Use& use);
    // Drops the pending reads and frees the GL objects.
    void release();

private:
    struct Slot {
        unsigned texture = 0, fbo = 0;
        void* fence = nullptr;
        int width = 0, height = 0;
    };
    std::vector<Slot> slots_;
    std::deque<int> queue_;  // slots in flight, oldest first
    int next_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace qv::platform
