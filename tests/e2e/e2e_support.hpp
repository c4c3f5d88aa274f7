// What the end-to-end tests share: files read whole, counts of a text, the outside tools a test
// needs, the keyboard scripts run under a virtual X server, and screenshots as RGB bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace qv::test::e2e {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Where the e2e scripts of the source tree are.
inline std::string source_dir() {
    const char* src = std::getenv("QVANE_SOURCE_DIR");
    return src && *src ? src : ".";
}

// Runs tests/e2e/<script> <qvane> <source> <home> <out> under xvfb-run (1280 × 720); its own
// output goes to out/xvfb.log. The exit code of the whole. The scripts count key presses that key
// repeat would add to when frames grow long, so one window-driving run at a time (a lock in the
// build folder) keeps them from loading the machine against each other.
inline int run_keyboard_script(const std::string& script, const fs::path& home, const fs::path& out, const std::string& env = "") {
    const std::string src = source_dir();
    const char* bin = std::getenv("QVANE_BINARY_DIR");
    const std::string lock = std::string(bin && *bin ? bin : "/tmp") + "/e2e-window.lock";
    const std::string cmd = env + " flock '" + lock + "' xvfb-run -a -s '-screen 0 1280x720x24' '" + src + "/tests/e2e/" + script + "' '" + qvane_exe() +
                            "' '" + src + "' '" + home.string() + "' '" + out.string() + "' > '" + (out / "xvfb.log").string() +
                            "' 2>&1";
    return std::system(cmd.c_str());
}

// RGB bytes of an image (a screenshot or a video frame) at its own size.
inline std::vector<unsigned char> pixels(const fs::path& image) {
    const fs::path raw = image.string() + ".rgb";
    std::string cmd = "ffmpeg -loglevel error -y -i '" + image.string() + "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::string b = read_file(raw);
    return {b.begin(), b.end()};
}

}  // namespace qv::test::e2e
