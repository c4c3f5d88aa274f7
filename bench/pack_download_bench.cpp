// A pack archive of about 50 MB (incompressible files stored, text deflated, as music and
// scripts are) served over HTTPS on loopback by nginx: the download client's download and
// install against `curl` saving the archive plus `unzip` of it, each the best of several runs.
// Prints both times and their ratio (target: at most 1.5).
//   pack_download_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/filesystem.hpp"
#include "ui/overlay/packs/download.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The shell's status is nonzero when the command fails, and in a chain joined by && the first
// failure ends it, so one check covers every step.
void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// mkdtemp replaces the X's in place, so it needs a writable buffer, and the same string then holds
// the created path.
std::string make_temp_dir() {
    std::string tmpl = (stdfs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// The pack "big": 40 MB of random bytes in eight files, three folders of text files, and a
// pack.json; zipped by Debian's zip (which stores what does not shrink).
std::uintmax_t make_archive(const std::string& root, const std::string& archive) {
    // The fixed seed makes the pack's files the same on each run of the program, so timings are
    // taken over the same content.
    std::mt19937_64 rng(7);
    const stdfs::path pack = stdfs::path(root) / "big";
    stdfs::create_directories(pack / "Music");
    for (int i = 0; i < 8; ++i) {
        // Each file is 5242880 bytes, a multiple of eight, so the loop fills it completely and
        // leaves no zero tail that would compress.
        std::string bytes(5u << 20, '\0');
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t v = rng();
            std::memcpy(bytes.data() + at, &v, 8);
        }
        std::ofstream(pack / "Music" / ("track" + std::to_string(i) + ".ogg"), std::ios::binary) << bytes;
    }
    static const char* words[] = {"wall", "side", "speed", "pulse", "rotation", "colour", "beat", "level", "timeline", "event"};
    for (const char* folder : {"Scripts", "Levels", "Styles"}) {
        stdfs::create_directories(pack / folder);
        for (int f = 0; f < 60; ++f) {
            std::string text;
            // Each of the 180 files stops at the first entry that reaches 200000 characters, about
            // 36 MB of text before compression.
            while (text.size() < 200000) {
                text += words[rng() % 10];
                text += rng() % 7 == 0 ? "\n" : " ";
                text += std::to_string(rng() % 1000);
                text += rng() % 5 == 0 ? ";\n" : ", ";
            }
            std::ofstream(pack / folder / ("file" + std::to_string(f) + ".lua"), std::ios::binary) << text;
        }
    }
    std::ofstream(pack / "pack.json") << R"({"name": "Big", "author": "bench", "version": 1})";
    // zip names its output "*.zip" whatever it is given.
    run("cd '" + root + "' && zip -qr '" + archive + ".zip' big");
    // The server maps the address straight to a file name, so the archive must lose its suffix to
    // be found under get_pack/21/big.
    stdfs::rename(archive + ".zip", archive);
    return stdfs::file_size(archive);
}

// Measures elapsed time rather than CPU time, so the work of child processes such as curl and
// unzip counts. An exception from the callable passes through.
double seconds(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi, which is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string home = make_temp_dir();
    // Set before the filesystem layer starts, so that a data directory taken from this variable
    // lies in the temporary home; the 1 replaces a value already in the environment.
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    stdfs::create_directories(home + "/data");
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvbench");

    const std::string www = home + "/www";
    stdfs::create_directories(www + "/get_pack/21");
    const std::uintmax_t size = make_archive(home + "/src", www + "/get_pack/21/big");
    // Clients check the address they connect to against subjectAltName, so the certificate lists
    // the loopback IP there. Being self-signed, it also serves as the CA file for both curl and
    // the download job.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        home + "/key.pem' -out '" + home + "/cert.pem' >/dev/null 2>&1");
    // mkdtemp creates its directory for the owner alone, and nginx workers may run as another
    // user. Capital X adds the execute bit to directories without marking plain files executable.
    run("chmod a+rx '" + home + "' && chmod -R a+rX '" + www + "'");
    // Ports fall between 20000 and 39999, so runs side by side seldom meet: process 45678 gets
    // 25678.
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    std::ofstream(home + "/nginx.conf") << "worker_processes 1;\npid " << home << "/nginx.pid;\nerror_log " << home
                                        << "/nginx-error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                                           "  default_type application/zip;\n  sendfile on;\n  server { listen 127.0.0.1:"
                                        << port << " ssl; ssl_certificate " << home << "/cert.pem; ssl_certificate_key " << home
                                        << "/key.pem; root " << www << "; }\n}\n";
    // nginx goes to the background by default, so this returns while the server keeps running; its
    // pid file is the handle for stopping it.
    run("/usr/sbin/nginx -c '" + home + "/nginx.conf'");
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";

    // Starting far above a real timing lets the first run replace both values.
    double best_tools = 1e9, best_client = 1e9;
    try {
        for (int i = 0; i < runs; ++i) {
            const std::string out = home + "/curl" + std::to_string(i);
            const double tools = seconds([&] {
                // The --fail option turns an HTTP error into a nonzero exit, so an error page is
                // not passed on to unzip as an archive.
                run("curl -s --fail --cacert '" + home + "/cert.pem' -o '" + out + ".zip' '" + base + "get_pack/21/big' && unzip -q '" +
                    out + ".zip' -d '" + out + "'");
            });
            best_tools = std::min(best_tools, tools);
            // Removal happens outside the timed call, so it does not add to the figure for the
            // tools.
            stdfs::remove_all(out);
            stdfs::remove(out + ".zip");

            qv::ui::overlay::packs::download::Job job;
            job.version = qv::platform::Value(21);
            job.folder = "big";
            job.base_url = base;
            job.expected_size = size;
            job.ca_file = home + "/cert.pem";
            const double client = seconds([&] { qv::ui::overlay::packs::download::run(job); });
            best_client = std::min(best_client, client);
            std::printf("run %d: curl + unzip %.3f s, download and install %.3f s\n", i + 1, tools, client);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // The background server would outlive this process, so the failure path stops it too
        // before returning.
        run("kill $(cat '" + home + "/nginx.pid')");
        return 1;
    }
    run("kill $(cat '" + home + "/nginx.pid')");
    qv::platform::fs::deinit();
    std::error_code ignored;  // nginx removes its pid file as it ends
    stdfs::remove_all(home, ignored);

    const double ratio = best_client / best_tools;
    std::printf("archive: %.1f MB, best of %d runs\ncurl + unzip: %.3f s\ndownload and install: %.3f s\nratio: %.2f (target: at most 1.5) %s\n",
                static_cast<double>(size) / 1e6, runs, best_tools, best_client, ratio, ratio <= 1.5 ? "met" : "MISSED");
    // The exit status says that the measurement finished, not that the target was met: times of
    // 0.9 s and 0.5 s give a ratio of 1.80, print MISSED and still return 0.
    return 0;
}
