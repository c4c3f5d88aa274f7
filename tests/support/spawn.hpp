// Starts a program with this process's environment, some of it replaced, and its standard output
// and error on one pipe that the caller reads.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qv::test {

struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;  // the read end; the caller closes it
};

// `overrides` are "NAME=value" entries: each replaces the inherited entry of that name.
inline Spawned spawn_with_output(std::vector<std::string> argv_s, const std::vector<std::string>& overrides) {
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        for (const auto& o : overrides) replaced |= kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1);
        if (!replaced) env_s.push_back(kv);
    }
    env_s.insert(env_s.end(), overrides.begin(), overrides.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    Spawned s;
    const int rc = posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    s.out_fd = fds[0];
    return s;
}

}  // namespace qv::test
