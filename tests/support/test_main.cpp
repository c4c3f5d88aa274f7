/*
 * Runs either the test suite or one named helper function from the same executable. A plain start
 * goes to GoogleTest; run_child starts this binary again with --child and a name, which main looks
 * up in the registry filled by ChildRegistration, and the helper's result becomes the exit code.
 * Both kinds of start share the setup in main, so a child gets a save directory of its own.
 * Temporary directories are collected in one list and removed at the end of main.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "games.hpp"
#include "platform/baseline_math.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace qv::test {

namespace {
std::string g_save_dir;
std::vector<std::string> g_temp_dirs;

std::map<std::string, ChildMain>& children() {
    // A local static is built on first use, so registrations made by static objects in other
    // source files work whatever the order of initialization.
    static std::map<std::string, ChildMain> c;
    return c;
}

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}
}  // namespace

const std::string& save_dir() { return g_save_dir; }

std::string fixture(const std::string& rel) {
    return env_or("QVANE_SOURCE_DIR", ".") + "/tests/fixtures/" + rel;
}

std::string qvane_exe() { return env_or("QVANE_EXE", "qvane"); }

std::string make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    g_temp_dirs.emplace_back(buf.data());
    return g_temp_dirs.back();
}

ChildRegistration::ChildRegistration(const std::string& name, ChildMain main) {
    // emplace keeps the first entry when a name is registered twice.
    children().emplace(name, std::move(main));
}

int run_child(const std::string& name, const std::vector<std::string>& args) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words = {self, "--child", name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings in words, which must not change until the child has
    // been started.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
        throw std::runtime_error("could not start the test child: " + std::string(std::strerror(rc)));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("lost the test child: " + std::string(std::strerror(errno)));
    }
    // A child killed by a signal reports 128 plus its number, as shells do: SIGABRT, 6 on Linux,
    // gives 134.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

namespace {

int child_main(const std::string& name, const std::vector<std::string>& args) {
    auto it = children().find(name);
    if (it == children().end()) {
        std::fprintf(stderr, "no test child named '%s'\n", name.c_str());
        return 2;
    }
    try {
        return it->second(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "test child '%s' failed: %s\n", name.c_str(), e.what());
        return 1;
    }
}

}  // namespace

}  // namespace qv::test

int main(int argc, char** argv) {
    qv::platform::baseline_math::pin(argv);
    const bool child = argc >= 3 && std::strcmp(argv[1], "--child") == 0;
    if (!child) ::testing::InitGoogleTest(&argc, argv);
    // The test environment, unless the caller set it (also inherited by programs tests start).
    setenv("QVANE_SOURCE_DIR", QVANE_TEST_SOURCE_DIR, 0);
    setenv("QVANE_BINARY_DIR", QVANE_TEST_BINARY_DIR, 0);
    setenv("QVANE_EXE", QVANE_TEST_EXE, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Each test process gets its own save directory and the silent test identity.
    std::string data_home = qv::test::make_temp_dir();
    // Overwrites, unlike the defaults above, since a child would otherwise inherit its parent's
    // save directory.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvtest");
    qv::test::g_save_dir = qv::platform::fs::save_directory();
    qv::games::define_builtin();
    int rc = child ? qv::test::child_main(argv[2], std::vector<std::string>(argv + 3, argv + argc))
                   : RUN_ALL_TESTS();
    qv::platform::fs::deinit();
    for (const auto& d : qv::test::g_temp_dirs) {
        // With an error code, a failed removal does not throw and the result of the run stands.
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    return rc;
}
