#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::test {

namespace {
std::string g_save_dir;
std::vector<std::string> g_temp_dirs;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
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
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    g_temp_dirs.emplace_back(buf.data());
    return g_temp_dirs.back();
}

}  // namespace qv::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The test environment, unless the caller set it (also inherited by programs tests start).
    setenv("QVANE_SOURCE_DIR", QVANE_TEST_SOURCE_DIR, 0);
    setenv("QVANE_BINARY_DIR", QVANE_TEST_BINARY_DIR, 0);
    setenv("QVANE_EXE", QVANE_TEST_EXE, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Each test process gets its own save directory and the silent test identity.
    std::string data_home = qv::test::make_temp_dir();
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvtest");
    qv::test::g_save_dir = qv::platform::fs::save_directory();
    int rc = RUN_ALL_TESTS();
    qv::platform::fs::deinit();
    for (const auto& d : qv::test::g_temp_dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    return rc;
}
