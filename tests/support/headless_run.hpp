// Runs a command, or the built program headless on a replay file in a save directory of its own, with packs
// folders mounted for one game version: its exit code and everything it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace qv::test {

// Runs a shell command: its exit code (-1 when it did not exit) and everything it printed.
inline std::pair<int, std::string> run_command(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, "popen failed"};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::pair<int, std::string> run_headless(const std::string& version, const std::string& replay_path,
                                                const std::vector<std::string>& folders) {
    std::string cmd = "XDG_DATA_HOME=" + make_temp_dir() + " " + qvane_exe() + " --headless " + replay_path;
    for (const auto& f : folders) cmd += " --mount-pack-folder " + version + " " + f;
    return run_command(cmd);
}

}  // namespace qv::test
