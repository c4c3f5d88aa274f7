/*
 * Checks the environment for the masking and, if it is missing, adds it and replaces the process
 * image with a fresh run of the same program.
 */
#include "platform/baseline_math.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::platform::baseline_math {

namespace {

bool has_tunable(const char* value) {
    if (!value) return false;
    // The last hwcaps entry is the one the loader applies.
    std::string v = value;
    // The value must match to its end or to a colon, so a longer list such as one ending in
    // "-FMA4,-X" does not count.
    std::size_t at = v.rfind("glibc.cpu.hwcaps=");
    return at != std::string::npos && v.compare(at, std::strlen(tunable), tunable) == 0 &&
           (at + std::strlen(tunable) == v.size() || v[at + std::strlen(tunable)] == ':');
}
}  // namespace

bool pinned() { return has_tunable(std::getenv("GLIBC_TUNABLES")); }

void pin(char** argv) {
#if defined(__x86_64__) && defined(__GLIBC__)
    // Stops the restarted process from restarting again.
    if (pinned()) return;
    const char* old = std::getenv("GLIBC_TUNABLES");
    // Appended last, where has_tunable looks.
    std::string value = old && *old ? std::string(old) + ":" + tunable : std::string(tunable);
    setenv("GLIBC_TUNABLES", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "Could not restart the program with fixed math variants: %s\n", std::strerror(errno));
#else
    (void)argv;
#endif
}

}  // namespace qv::platform::baseline_math
