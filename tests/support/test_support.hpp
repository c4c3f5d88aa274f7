// Shared helpers of the test executables.
#pragma once

#include <string>

namespace qv::test {

// Native path of the save directory the tests run in (fresh per test executable).
const std::string& save_dir();
// Native path of tests/fixtures/<rel> in the source tree.
std::string fixture(const std::string& rel);
// Native path of the built program.
std::string qvane_exe();
// A new empty native folder, removed when the process ends.
std::string make_temp_dir();

}  // namespace qv::test
