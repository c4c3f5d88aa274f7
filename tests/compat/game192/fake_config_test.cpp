/*
 * Checks the configuration text that make() builds for 1.92 from settings read through a getter.
 * The first test pins single lines, counted from 0, the second changes settings to see how numbers
 * and flags are written, and the last compares the whole text with a stored file. A change to the
 * defaults therefore has to go into that file too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compat/game192/fake_config.hpp"
#include "compat/legacy/fake_config_support.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace fc192 = qv::compat::game192::fake_config;

TEST(FakeConfig192, The192TextHasItsSixtySixLinesWithTheSettingsFilledIn) {
    const std::string text = fc192::make(getter(default_settings()));
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 66u);
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[5], "        \"official\": true,");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[18], "        ");
    EXPECT_EQ(lines[32], "        \"3D_multiplier\": 1,");
    // White space is part of the text: this line ends in a tab, and the key lines further down
    // have tabs before their values.
    EXPECT_EQ(lines[40], "        \"music_volume\": 100,\t");
    EXPECT_EQ(lines[43], "        \"player_speed\": 9.45, // Ignored in official mode");
    EXPECT_EQ(lines[58], "        \"t_rotate_ccw\":\t\t[ [\"kLeft\"] ],");
    EXPECT_EQ(lines[61], "        \"t_exit\": \t\t\t[ [\"kEscape\"] ],");
    EXPECT_EQ(lines[62], "        \"t_force_restart\": \t[ [\"kR\"], [\"kUp\"] ],");
    EXPECT_EQ(lines[65], "    }");
    EXPECT_EQ(text.find('<'), std::string::npos);
}

TEST(FakeConfig192, NumbersAreWrittenAsTheGeneralFormatAndFlagsAsWords) {
    auto values = default_settings();
    values["3D_multiplier"] = 1.5;
    values["3D_max_depth"] = 2.0;
    // The double is 0.30000000000000004; the general format's six significant digits cut it to
    // 0.3. In the same way 2.0 is written without a decimal point.
    values["player_speed"] = 0.1 + 0.2;
    values["rotation"] = false;
    values["invincible"] = true;
    const auto lines = split_lines(fc192::make(getter(values)));
    EXPECT_EQ(lines[32], "        \"3D_multiplier\": 1.5,");
    EXPECT_EQ(lines[33], "        \"3D_max_depth\": 2,");
    EXPECT_EQ(lines[43], "        \"player_speed\": 0.3, // Ignored in official mode");
    // The text holds the opposite of the setting: rotation false becomes no_rotation true.
    EXPECT_EQ(lines[26], "        \"no_rotation\": true, // Ignored in official mode");
    EXPECT_EQ(lines[55], "        \"invincible\": true, // Ignored in official mode");
}

TEST(FakeConfig192, WithDefaultSettingsTheTextIsTheGoldenFileByteForByte) {
    // Binary mode keeps line endings as stored, which the byte comparison needs.
    std::ifstream in(fixture("compat/config192.json"), std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string, so this reports it before the
    // comparison.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(fc192::make(getter(default_settings())), golden);
}

}  // namespace
}  // namespace qv::test
