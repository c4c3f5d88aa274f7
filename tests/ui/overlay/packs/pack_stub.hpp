// The web API stand-in of the pack tests (tests/fixtures/packs/stub_server.py): HTTPS on
// loopback with a certificate made by openssl for 127.0.0.1, a config the test rewrites, and the
// raw paths of the requests it got.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_value.hpp"
#include "platform/value.hpp"
#include "support/test_support.hpp"

namespace qv::test::packs {

// A certificate for 127.0.0.1 and its key in a fresh folder ("cert.pem", "key.pem").
inline std::string make_certificate() {
    std::string dir = test::make_temp_dir();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "/key.pem' -out '" + dir +
                      "/cert.pem' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
    return dir;
}

inline std::string read_native_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PackStub {
public:
    PackStub() : dir_(test::make_temp_dir()), certificate_(make_certificate()) {
        set_config(platform::Value::table());
        std::ofstream{log_path()};
        std::string cmd = "exec python3 '" + test::fixture("packs/stub_server.py") + "' '" + certificate_ + "/cert.pem' '" +
                          certificate_ + "/key.pem' '" + config_path() + "' '" + log_path() + "'";
        pipe_ = popen(cmd.c_str(), "r");
        if (!pipe_ || std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) throw std::runtime_error("the stub did not start");
    }
    ~PackStub() {
        ::kill(pid_, SIGTERM);
        pclose(pipe_);
    }
    PackStub(const PackStub&) = delete;
    PackStub& operator=(const PackStub&) = delete;

    int port() const { return port_; }
    std::string ca_file() const { return certificate_ + "/cert.pem"; }
    const std::string& dir() const { return dir_; }

    void set_config(const platform::Value& config) {
        std::string tmp = config_path() + ".tmp";
        std::ofstream(tmp, std::ios::binary) << json_value::write(config);
        std::filesystem::rename(tmp, config_path());
    }
    // Raw paths of the requests so far, and forgets them.
    std::vector<std::string> take_requests() {
        std::vector<std::string> out;
        std::istringstream in(read_native_file(log_path()));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        std::ofstream(log_path(), std::ios::trunc);
        return out;
    }

private:
    std::string config_path() const { return dir_ + "/config.json"; }
    std::string log_path() const { return dir_ + "/requests.log"; }

    std::string dir_;
    std::string certificate_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

// A pack record as the web API lists it.
inline platform::Value pack_record(const std::string& id, const std::string& folder, double version,
                                   std::optional<double> file_size = std::nullopt) {
    using platform::Value;
    Value r = Value::table();
    r.set(Value("id"), Value(id));
    r.set(Value("name"), Value("Pack " + id));
    r.set(Value("folder_name"), Value(folder));
    r.set(Value("game_version"), Value(version));
    r.set(Value("dependency_ids"), Value::table());
    r.set(Value("levels"), Value::table());
    r.set(Value("level_count"), Value(0));
    if (file_size) r.set(Value("file_size"), Value(*file_size));
    return r;
}

// Zips the folder `folder` of the native folder `root` into `out` with Debian's zip.
inline void zip_folder(const std::string& root, const std::string& folder, const std::string& out, bool store = false) {
    std::string cmd = "cd '" + root + "' && zip -qr " + (store ? "-0 " : "") + "'" + out + "' '" + folder + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");
}

}  // namespace qv::test::packs
