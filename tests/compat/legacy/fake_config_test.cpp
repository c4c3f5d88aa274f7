/*
 * Fills a config text that holds a single placeholder from the default settings and expects an
 * error whose message names a placeholder the text lacks.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/legacy/fake_config.hpp"
#include "compat/legacy/fake_config_support.hpp"

namespace qv::test {
namespace {

namespace fc = qv::compat::legacy::fake_config;

TEST(FakeConfig, APlaceholderMissingFromItsTextFailsWithItsName) {
    try {
        fc::fill("{ <official> }", getter(default_settings()));
        FAIL() << "no error";
    } catch (const fc::Error& e) {
        EXPECT_STREQ(e.what(), "no_rotation not found in config string.");
    }
}

}  // namespace
}  // namespace qv::test
