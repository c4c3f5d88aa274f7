// Runs the built program headless on a replay file in a save directory of its own, with packs
// folders mounted for one game version: its exit code and everything it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/command.hpp"
#include "support/test_support.hpp"

namespace qv::test {

inline std::pair<int, std::string> run_headless(const std::string& version, const std::string& replay_path,
                                                const std::vector<std::string>& folders) {
    std::string cmd = "XDG_DATA_HOME=" + make_temp_dir() + " " + qvane_exe() + " --headless " + replay_path;
    for (const auto& f : folders) cmd += " --mount-pack-folder " + version + " " + f;
    return run_command(cmd + " 2>&1");
}

}  // namespace qv::test
