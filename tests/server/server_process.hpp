// The built program started as a ranking server on 127.0.0.1 with the example 2.1 packs (or the
// arguments given), in a save directory of its own, its admin console on a port the system
// chooses; its output is collected as it comes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace qv::test {

class ServerProcess {
public:
    // The arguments that mount the example packs of the given versions.
    static std::vector<std::string> mounts(const std::vector<std::string>& versions) {
        std::string source = std::getenv("QVANE_SOURCE_DIR") ? std::getenv("QVANE_SOURCE_DIR") : ".";
        std::vector<std::string> out;
        for (const auto& v : versions) out.insert(out.end(), {"--mount-pack-folder", v, source + "/examples/packs" + v});
        return out;
    }

    // `args` replace the pack mounts after "--server" (for example "--web" and other mounts).
    explicit ServerProcess(std::vector<std::string> env = {}, std::optional<std::vector<std::string>> args = std::nullopt) {
        data_home_ = make_temp_dir();
        std::vector<std::string> overrides = {"XDG_DATA_HOME=" + data_home_, "QVANE_SERVER_ADDRESS=127.0.0.1",
                                              "QVANE_SERVER_PORT=0", "QVANE_SERVER_PASSWORD_COST=min",
                                              "QVANE_CONSOLE_PORT=0"};
        // A setting given replaces the default of the same name (XDG_DATA_HOME too).
        for (const auto& e : env) {
            std::string key = e.substr(0, e.find('=') + 1);
            auto same = std::find_if(overrides.begin(), overrides.end(), [&](const std::string& o) { return o.rfind(key, 0) == 0; });
            if (same != overrides.end()) *same = e;
            else overrides.push_back(e);
            if (key == "XDG_DATA_HOME=") data_home_ = e.substr(key.size());
        }
        std::vector<std::string> argv_s = {qvane_exe(), "--server"};
        if (!args) args = mounts({"21"});
        argv_s.insert(argv_s.end(), args->begin(), args->end());
        Spawned child = spawn_with_output(std::move(argv_s), overrides);
        pid_ = child.pid;
        reader_ = std::thread([this, fd = child.out_fd] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard lock(mutex_);
                if (n <= 0) {
                    ended_ = true;
                    changed_.notify_all();
                    break;
                }
                output_.append(buf, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            close(fd);
        });
        std::smatch m;
        std::string out;
        if (!wait_for("listening on")) throw std::runtime_error("the server did not start:\n" + output());
        wait_for("\n", output().find("listening on"));
        out = output();
        if (!std::regex_search(out, m, std::regex("listening on\t[^\t]+\t([0-9]+)")))
            throw std::runtime_error("no port in:\n" + out);
        port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
        // The console thread starts beside the listener: its line may come a little later.
        const std::string console_line = "admin console accepting commands on";
        if (wait_for(console_line)) wait_for("\n", output().find(console_line));
        out = output();
        if (std::regex_search(out, m, std::regex(console_line + "\t[^\t]+\t([0-9]+)")))
            console_port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    ~ServerProcess() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    std::uint16_t port() const { return port_; }
    // 0 when the console did not start.
    std::uint16_t console_port() const { return console_port_; }
    // The exit code once the program ended (128 + the signal that ended it); nothing while it
    // still runs after the deadline.
    std::optional<int> wait_exit(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!status_) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    // True while the program runs (it is not waited for).
    bool running() { return !wait_exit(std::chrono::seconds(0)); }
    const std::string& data_home() const { return data_home_; }
    std::string database_path() const { return data_home_ + "/qvane/server/server.db"; }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // True once the text appears in the output (after `from`).
    bool wait_for(const std::string& text, std::size_t from = 0, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            return ended_ || output_.find(text, std::min(from, output_.size())) != std::string::npos;
        }) && output_.find(text, std::min(from, output_.size())) != std::string::npos;
    }
    std::size_t mark() {
        std::lock_guard lock(mutex_);
        return output_.size();
    }

private:
    pid_t pid_ = -1;
    std::string data_home_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    std::uint16_t port_ = 0;
    std::uint16_t console_port_ = 0;
    std::optional<int> status_;
};

}  // namespace qv::test
