// Time accounting by part of a frame, for benchmarks: while a thread has it on, each Scope adds
// its wall time to its part's total. A scope inside one of the same part counts once (layout
// recurses through the tree). Off, a scope costs one lookup of the thread's state.
//
// The GL draws asynchronously: a part's drawing is carried out later, and its time shows up
// wherever the program next waits for the GL (compositing a canvas waits for what was drawn into
// it; the end of the frame for the rest).
#pragma once

#include <array>
#include <cstddef>

namespace qv::platform::frame_profile {

enum class Part : std::size_t { layout, text, canvas };
inline constexpr std::size_t part_count = 3;

struct Totals {
    std::array<double, part_count> seconds{};
    std::array<unsigned long long, part_count> scopes{};
};

void set_enabled(bool on);
bool enabled();
const Totals& totals();
void reset();

class Scope {
public:
    explicit Scope(Part part);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::size_t part_;
    bool nested_ = false;  // counted in the depth (the profile was on at the start)
    double start_ = -1;    // negative: an outer scope of the same part counts the time
};

}  // namespace qv::platform::frame_profile
