/*
 * Compares the 1.92 and 2.0 script runtimes, first by their tables from key code to key name and
 * then by running both on one thread. The second test sets up a game for each runtime and asks the
 * 2.0 one for functions by name, so a hit or a miss shows whose sandbox it searched. Its fixture
 * shuts the 2.1 runtime down before the settings fixture is torn down.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "compat/game192/game.hpp"
#include "compat/game192/lua_runtime.hpp"
#include "compat/game20/game.hpp"
#include "compat/game20/lua_runtime.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "settings_fixture.hpp"

namespace qv::test {
namespace {

namespace g192 = qv::compat::game192;
namespace g20 = qv::compat::game20;

TEST(LegacyKeyNames, BothGamesShareTheCodesBut192HasNoKey54) {
    const struct {
        double code;
        std::optional<std::string> v20, v192;
    } cases[] = {
        {0, "a", "a"},          {25, "z", "z"},     {36, "escape", "escape"}, {53, "\\", "\\"},
        {54, "~", std::nullopt}, {55, "=", "="},    {100, "pause", "pause"},  {101, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt}, {2.5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(g20::lua_runtime::key_name(c.code), c.v20);
        EXPECT_EQ(g192::lua_runtime::key_name(c.code), c.v192);
    }
}

class LegacyRuntimes : public SettingsTest {
protected:
    void TearDown() override {
        compat::game21::lua_runtime::shutdown();
        SettingsTest::TearDown();
    }
};

// A verifying thread may run a 1.92 and a 2.0 game one after the other on its one script state:
// neither runtime may find the other's sandbox where it keeps its own.
TEST_F(LegacyRuntimes, ThoseOfBothGamesOnOneThreadKeepTheirOwnSandboxes) {
    g20::lua_runtime::Runtime r20;
    g20::game::game game20(r20);
    g192::lua_runtime::Runtime r192;
    g192::game::game game192(r192);
    // The 1.92 sandbox is set up last, so if both runtimes kept theirs in one shared place, the
    // 2.0 lookups below would land in it.
    r20.init_env(game20);
    r192.init_env(game192);
    EXPECT_TRUE(r20.run_fn_if_exists("u_getDifficultyMult"));
    EXPECT_FALSE(r20.run_fn_if_exists("getDifficultyMult")) << "the 2.0 runtime reached the 1.92 sandbox";
}

}  // namespace
}  // namespace qv::test
