/*
 * Numbers the state slots for the whole process, tears a context down and switches the context
 * installed on a thread.
 */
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
        // Emptying the slot before `gone` dies makes find return null to the dying state's
        // destructor.
        std::shared_ptr<void> gone = std::move(slots_[created_[n]]);
        slots_[created_[n]].reset();
    }
}

Context& detail::own_context() {
    thread_local Context own;
    return own;
}

Context::Scope::Scope(Context& ctx) : previous_(detail::installed) { detail::installed = &ctx; }
Context::Scope::~Scope() { detail::installed = previous_; }

}  // namespace qv
