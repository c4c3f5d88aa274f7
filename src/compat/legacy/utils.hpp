// Numeric and path helpers that reproduce the legacy games' arithmetic bit for bit. Stateless;
// safe in any thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compat/numeric.hpp"
#include "platform/value.hpp"

namespace qv::compat::legacy::utils {

// The shared rounding helpers, under the names the legacy code has always used.
using numeric::float_round;
using numeric::int_abs;
using numeric::round_to_even;

// Fills the first three components with the fully saturated, full-value colour of `hue` (a
// fraction of the circle) as 0..255 integers and the fourth with 255.
void get_color_from_hue(double hue, std::array<double, 4>& color);

// `path` (relative to the root of the virtual file system) with each segment spelt as the file
// system spells it; trailing blanks dropped, segments that match nothing dropped.
std::string get_real_path(const std::string& path);

// Stores `value` at the end of the key path inside the nested table `t`, creating tables on the
// way. An existing entry is never replaced; a non-table on the way stops the walk.
void insert_path(platform::Value& t, const std::vector<platform::Value>& keys, platform::Value value);

// The value at the end of the key path (nil when a key is missing or a place is not a table).
platform::Value lookup_path(const platform::Value& t, const std::vector<platform::Value>& keys);

}  // namespace qv::compat::legacy::utils
