// The math library gives the same bits whatever the CPU offers: the program pins the baseline
// variants, so a child started with the FMA/AVX2 variants masked by hand hashes alike.
#include "platform/baseline_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace qv::platform {
namespace {

// Works on the raw bits, so a difference in the last place, or between 0.0 and -0.0, changes the
// hash. The product wraps modulo 2^64, and the result depends on the order of the values.
std::uint64_t mix(std::uint64_t h, double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return (h ^ b) * 1099511628211ull;
}

// Every function whose variant glibc picks by the CPU, over 2 million arguments.
std::uint64_t math_hash() {
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 2000000; ++i) {
        // volatile keeps the compiler from working out results at build time, so the calls reach
        // the library. The arguments run from about -1370 to 1370.
        volatile double x = (i - 1000000) * 0.00137 + 1e-3;
        double s = 0, c = 0;
        sincos(x, &s, &c);
        // Folds x into the range from -1 up to but not including 1, where asin and acos are
        // defined. The small offsets below likewise keep the logarithms away from zero.
        const double unit = std::fmod(std::fabs(x), 2.0) - 1;
        const double r[] = {std::sin(x), std::cos(x), std::tan(x), std::asin(unit), std::acos(unit), std::atan(x),
                            std::atan2(x, 1.3), std::exp(x * 1e-3), std::log(std::fabs(x) + 1e-9),
                            std::log2(std::fabs(x) + 1e-9), std::pow(std::fabs(x) + 0.5, 1.37), s, c};
        for (double v : r) h = mix(h, v);
    }
    return h;
}

// Registers the child's body under the name that child_hash passes to run_child. The result goes
// into the file named by the first argument.
const test::ChildRegistration hash_child("BaselineMath.Hash", [](const std::vector<std::string>& args) {
    std::ofstream(args.at(0)) << math_hash() << (baseline_math::pinned() ? " pinned" : " unpinned");
    return 0;
});

std::string child_hash(const std::optional<std::string>& tunables) {
    std::string out = test::make_temp_dir() + "/hash";
    const char* old = std::getenv("GLIBC_TUNABLES");
    // Copied, because the setenv or unsetenv below may invalidate the pointer from getenv.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // glibc reads this variable when a process starts, so it has to be set before the child is
    // launched and cannot affect the running test. Without a value it is removed, so that a
    // setting inherited by the test does not reach the plain child.
    if (tunables) setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
    int rc = test::run_child("BaselineMath.Hash", {out});
    if (saved) setenv("GLIBC_TUNABLES", saved->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(rc, 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

TEST(BaselineMath, ChildrenHashAlikeWithAndWithoutMaskedVariants) {
    EXPECT_TRUE(baseline_math::pinned()) << "the test process itself runs pinned";
    std::string plain = child_hash(std::nullopt);
    std::string masked = child_hash("glibc.cpu.hwcaps=-AVX2,-FMA");
    // The leading space matters: "unpinned" contains "pinned" but not " pinned".
    EXPECT_NE(plain.find(" pinned"), std::string::npos) << plain;
    EXPECT_EQ(plain, masked);
    EXPECT_EQ(plain, std::to_string(math_hash()) + " pinned") << "the same as in this process";
}

}  // namespace
}  // namespace qv::platform
