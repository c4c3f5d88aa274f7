#include "context.hpp"

#include <atomic>

namespace qv {

std::size_t detail::next_slot_id() {
    static std::atomic<std::size_t> next{0};
    return next++;
}

Context::~Context() {
    // By index: a state's destructor may make another state.
    for (std::size_t n = created_.size(); n-- > 0;) {
        std::shared_ptr<void> gone = std::move(slots_[created_[n]]);
        slots_[created_[n]].reset();
    }
}

namespace {
thread_local Context* installed = nullptr;
}

Context& Context::current() {
    if (installed) return *installed;
    thread_local Context own;
    return own;
}

Context::Scope::Scope(Context& ctx) : previous_(installed) { installed = &ctx; }
Context::Scope::~Scope() { installed = previous_; }

}  // namespace qv
