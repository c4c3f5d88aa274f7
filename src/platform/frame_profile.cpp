/*
 * Adds up wall time per frame part from scopes that open and close around the work. A depth count
 * per part lets only the outermost scope read the clock.
 */
#include "platform/frame_profile.hpp"

#include "context.hpp"
#include "platform/timer.hpp"

namespace qv::platform::frame_profile {

namespace {

struct State {
    bool on = false;
    std::array<int, part_count> depth{};
    Totals totals;
};

State& state() { return local<State>(); }

}  // namespace

void set_enabled(bool on) { state().on = on; }
bool enabled() { return state().on; }
const Totals& totals() { return state().totals; }

void reset() {
    State& s = state();
    s.totals = Totals{};
}

Scope::Scope(Part part) : part_(static_cast<std::size_t>(part)) {
    State& s = state();
    if (!s.on) return;
    nested_ = true;
    if (s.depth[part_]++ == 0) start_ = timer::now();
}

Scope::~Scope() {
    if (!nested_) return;
    State& s = state();
    // Keyed on what the constructor recorded, so switching the profile off midway still keeps the
    // depth balanced.
    if (start_ >= 0) {
        s.totals.seconds[part_] += timer::now() - start_;
        ++s.totals.scopes[part_];
    }
    --s.depth[part_];
}

}  // namespace qv::platform::frame_profile
