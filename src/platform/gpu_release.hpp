// GPU objects live on the main thread, which owns the GL context. An object released on another
// thread (an asset the index reloads, say) hands its deletion to the main thread instead.
#pragma once

#include <functional>

namespace qv::platform::gpu_release {

// On the main thread runs `gl_delete` at once (nothing when the window and its context are
// gone); on any other thread queues it for `collect`.
void release(std::function<void()> gl_delete);
// Main thread: runs every queued deletion.
void collect();

}  // namespace qv::platform::gpu_release
