// Runs the built program as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/test_support.hpp"

extern char** environ;

namespace qv::test {
namespace {

class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::vector<std::string>& env_overrides = {}) {
        std::vector<std::string> argv_s{qvane_exe()};
        argv_s.insert(argv_s.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env_s;
        data_home_ = make_temp_dir();
        std::vector<std::string> overrides = env_overrides;
        overrides.push_back("XDG_DATA_HOME=" + data_home_);
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            for (const auto& o : overrides) replaced |= kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1);
            if (!replaced) env_s.push_back(kv);
        }
        env_s.insert(env_s.end(), overrides.begin(), overrides.end());
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
        out_fd_ = fds[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    // Reads until `text` appears in the output (true) or the output ends (false).
    bool wait_for(const std::string& text) {
        while (output_.find(text) == std::string::npos) {
            if (!read_some()) return false;
        }
        return true;
    }
    void interrupt() { kill(pid_, SIGINT); }
    // Reads everything and gives the exit code.
    int finish() {
        while (read_some()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& output() const { return output_; }

private:
    bool read_some() {
        char buf[4096];
        ssize_t n;
        do n = read(out_fd_, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::string data_home_;
};

struct Outcome {
    int code;
    std::string out;
};
Outcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {}) {
    Process p(arguments, env);
    int code = p.finish();
    return {code, p.output()};
}

TEST(Qvane, HelpListsEveryOption) {
    Outcome r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Quorvane"), std::string::npos);
    EXPECT_NE(r.out.find("Usage: qvane [OPTIONS] [replay_file]"), std::string::npos) << r.out;
    for (const char* text :
         {"Path to replay file.", "--replay-viewer", "--headless", "--server", "--render", "--web", "--migrate <path>",
          "--mount-pack-folder <192|20|21> <path>", "--extract-working-replays",
          "Render a video of the given replay. Also enables server side replay rendering for #1 scores."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST(Qvane, WrongCommandLinesFail) {
    for (auto argv : std::vector<std::vector<std::string>>{{"--bogus"}, {"--migrate"}, {"a.bin", "b.bin"},
                                                           {"--mount-pack-folder", "21"}}) {
        Outcome r = run(argv);
        EXPECT_NE(r.code, 0) << testing::PrintToString(argv);
        EXPECT_NE(r.out.find("Run with --help for more information."), std::string::npos) << r.out;
    }
}

TEST(Qvane, HeadlessWithoutReplay) {
    Outcome r = run({"--headless"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.out.find("Started headless mode without replay"), std::string::npos) << r.out;
}

TEST(Qvane, MountPackFolderIsLoggedInTheLoggersFormat) {
    std::string dir = make_temp_dir();
    Outcome r = run({"--headless", "--mount-pack-folder", "7", dir});
    std::regex line("\\[[^\\]]+\\] \\[main\\]\tmounting " + dir + " to packs7\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_NE(r.code, 0);  // then: headless without replay

    Outcome none = run({"--headless"});
    EXPECT_EQ(none.out.find("mounting"), std::string::npos);

    Outcome bad = run({"--headless", "--mount-pack-folder", "../21", dir});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.out.find("must not contain"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("mounting"), std::string::npos);
}

TEST(Qvane, MigrateRunsNothingElse) {
    Outcome r = run({"--migrate", "old.db", "--server", "--mount-pack-folder", "21", "/nowhere"});
    EXPECT_EQ(r.out.find("mounting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("migration is not available"), std::string::npos) << r.out;
    EXPECT_NE(r.code, 0);
}

TEST(Qvane, ClientOpensItsWindowAndEndsOnInterrupt) {
    Process p({}, {"SDL_VIDEODRIVER=offscreen"});
    // Logged once the window is open and the first screen is shown.
    ASSERT_TRUE(p.wait_for("[ui]\tOpened screen\tloading")) << p.output();
    p.interrupt();
    EXPECT_EQ(p.finish(), 0) << p.output();
    EXPECT_EQ(p.output().find("Error"), std::string::npos) << p.output();
}

TEST(Qvane, ClientWithoutAVideoSystemFailsClearly) {
    Outcome r = run({}, {"SDL_VIDEODRIVER=no_such_driver"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Error: Could not start the video system"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qv::test
