/*
 * Checks the JSON config text made for 2.0 and, for one setting, for 1.92. Tests that pass a
 * getter over the default settings do not depend on the live config, while make() without
 * arguments follows what config::set has changed. Lines are addressed by index, so adding or
 * removing a key shifts the expected positions after it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "compat/game192/fake_config.hpp"
#include "compat/game20/fake_config.hpp"
#include "config.hpp"
#include "settings_fixture.hpp"
#include "compat/legacy/fake_config_support.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

using platform::Value;
namespace fc192 = qv::compat::game192::fake_config;
namespace fc20 = qv::compat::game20::fake_config;

TEST(FakeConfig20, The20TextHasItsSeventySevenLinesInKeyOrder) {
    const std::string text = fc20::make(getter(default_settings()));
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 77u);
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[1], "        \"3D_enabled\" : true,");
    EXPECT_EQ(lines[2], "        \"3D_max_depth\" : 100,");
    EXPECT_EQ(lines[19], "        \"music_volume\" : 100.0,");
    EXPECT_EQ(lines[28], "        \"player_size\" : 7.3,");
    EXPECT_EQ(lines[37], "        \"t_exit\" :");
    EXPECT_EQ(lines[38], "        [");
    EXPECT_EQ(lines[39], "            [ \"kEscape\" ]");
    EXPECT_EQ(lines[40], "        ],");
    EXPECT_EQ(lines[47], "            [ \"kR\" ],");
    EXPECT_EQ(lines[48], "            [ \"kUp\" ],");
    // This is 1.6 held as a 32-bit float and printed as a double; a plain 1.6 would not match.
    EXPECT_EQ(lines[75], "        \"zoom_factor\" : 1.600000023841858");
    EXPECT_EQ(lines[76], "    }");
    // Keys in byte order, each line of an entry indented by 8 (bindings by 12).
    std::string previous;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto& l = lines[i];
        ASSERT_EQ(l.rfind("        ", 0), 0u) << l;
        // Skips brackets and binding rows, which have no quote in column 8.
        if (l[8] != '"') continue;
        const std::string key = l.substr(9, l.find('"', 9) - 9);
        // Strictly less, so a repeated key fails as well as a misplaced one.
        EXPECT_LT(previous, key);
        previous = key;
    }
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the fixture needs a name other than
// FakeConfig20.
class FakeConfigSettings : public SettingsTest {};

TEST_F(FakeConfigSettings, OfficialModeShowsALockedSettingAsItsDefault) {
    config::set("rotation", Value(false));
    config::set("official_mode", Value(true));
    EXPECT_EQ(split_lines(fc20::make())[22], "        \"no_rotation\" : false,");
    EXPECT_EQ(split_lines(fc192::make())[26], "        \"no_rotation\": false, // Ignored in official mode");
    config::set("official_mode", Value(false));
    // The stored rotation value survived official mode and shows again, inverted, as no_rotation.
    EXPECT_EQ(split_lines(fc20::make())[22], "        \"no_rotation\" : true,");
    EXPECT_EQ(split_lines(fc20::make())[24], "        \"official\" : false,");
}

TEST(FakeConfig20, WithDefaultSettingsTheTextIsTheGoldenFileByteForByte) {
    // Binary mode keeps line endings untouched for the byte comparison.
    std::ifstream in(fixture("compat/config20.json"), std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, so this fails before the comparison does.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(fc20::make(getter(default_settings())), golden);
}

}  // namespace
}  // namespace qv::test
