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
