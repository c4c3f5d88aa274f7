/*
 * Makes sure GL deletions run on the main thread. Other threads wrap theirs in a handle and push
 * it on a named channel, which the main thread empties through `collect`.
 */
#include "platform/gpu_release.hpp"

#include <memory>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/thread.hpp"
#include "platform/window.hpp"

namespace qv::platform::gpu_release {

namespace {
const char* const deletions_channel = "gpu_object_deletions";

class Deletion : public Handle {
public:
    explicit Deletion(std::function<void()> f) : run(std::move(f)) {}
    std::string_view type_name() const override { return "GpuDeletion"; }
    std::function<void()> run;
};
}  // namespace

void release(std::function<void()> gl_delete) {
    if (is_main_thread()) {
        if (window::is_open()) gl_delete();
        return;
    }
    get_channel(deletions_channel).push(Value(std::make_shared<Deletion>(std::move(gl_delete))));
}

void collect() {
    if (!is_main_thread()) return;
    Channel& c = get_channel(deletions_channel);
    bool context = window::is_open();
    // The queue is drained even without a window: those deletions are dropped, since their context
    // is gone.
    while (auto v = c.pop()) {
        auto d = v->is_handle() ? v->handle_as<Deletion>() : nullptr;
        if (d && context) d->run();
    }
}

}  // namespace qv::platform::gpu_release
