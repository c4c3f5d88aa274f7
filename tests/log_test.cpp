/*
 * Checks the layout of a log line, the text made from numbers and other values, and that a Logger
 * prints nothing under the identity of the test run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::log {
namespace {

TEST(Log, LineFormat) {
    std::string line = format_line("game_handler.profile", {"Got error:", "bad"});
    // "[" %c in the C locale "] [" module "]" then a tab before each value.
    std::regex re(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\] \[game_handler\.profile\]\tGot error:\tbad$)");
    EXPECT_TRUE(std::regex_match(line, re)) << line;
    std::string bare = format_line("main", {});
    // Without values no tab follows the module, so the line ends in exactly these eight
    // characters.
    EXPECT_EQ(bare.substr(bare.size() - 8), "] [main]");
}

TEST(Log, ValuesAsText) {
    struct Case {
        double d;
        const char* text;
    } cases[] = {{1, "1"}, {0.1, "0.1"}, {1.0 / 3, "0.33333333333333"}, {1e15, "1e+15"}, {-2.5, "-2.5"},
                 {123456789012345.0, "1.2345678901234e+14"}};
    // Numbers get 14 significant digits. The last case has 15 and is an exact tie, which rounds to
    // the even digit 4.
    for (const auto& c : cases) EXPECT_EQ(format_number(c.d), c.text);
    EXPECT_EQ(to_text(true), "true");
    EXPECT_EQ(to_text(nullptr), "nil");
    EXPECT_EQ(to_text(platform::Value()), "nil");
    EXPECT_EQ(to_text(platform::Value(3)), "3");
}

TEST(Log, SilentUnderTheTestIdentity) {
    // The silence depends on this identity, so the test stops here if it differs.
    ASSERT_EQ(platform::fs::identity(), "qvtest");
    testing::internal::CaptureStdout();
    Logger("main")("not shown", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace qv::log
