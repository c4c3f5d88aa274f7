// The mouse pointer's current position in window pixels. A thread can install a fake position
// (tests run without a window).
#pragma once

#include <optional>
#include <utility>

namespace qv::platform::pointer {

std::pair<double, double> position();
void set_fake_position(std::optional<std::pair<double, double>> p);

}  // namespace qv::platform::pointer
