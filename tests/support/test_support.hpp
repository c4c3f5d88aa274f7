// Shared helpers of the test executables.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

// Native path of the save directory the tests run in (fresh per test executable).
const std::string& save_dir();
// Native path of tests/fixtures/<rel> in the source tree.
std::string fixture(const std::string& rel);
// Native path of the built program.
std::string qvane_exe();
// A new empty native folder, removed when the process ends.
std::string make_temp_dir();

// Work that must run in a process of its own (a later start of the program, say). A test starts
// the test executable again as `<exe> --child <name> <args>...`; that process runs no tests, only
// the function registered under the name, with the test environment and its own save directory,
// and exits with what the function returns (1 when it throws).
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
struct ChildRegistration {
    ChildRegistration(const std::string& name, ChildMain main);
};
// Runs the child of that name and waits for it: its exit code, or 128 + the signal that ended it.
int run_child(const std::string& name, const std::vector<std::string>& args = {});

}  // namespace qv::test
