// The built-in game sounds under their legacy names, and the 2.1 level validators.
#include <gtest/gtest.h>

#include <filesystem>

#include "asset_system/loaders/compat.hpp"
#include "asset_system/loaders/compat/sound_assets.hpp"
#include "pack_support.hpp"

using namespace qv::test::packs;
namespace lc = qv::asset_system::loaders::compat;
using qv::platform::Value;

namespace {

// Groups the tests that need mounted packs and adds nothing to the fixture.
struct GameSoundsTest : PackTest {};

}  // namespace

// Fourteen significant digits are kept: a third ends after fourteen threes, and 12345678901234
// still fits in full. 1e14 would need fifteen digits, so it switches to exponent form, as does the
// very small 1e-5.
TEST(LevelValidatorTest, NumbersWrittenAsPercentFourteenG) {
    struct Case {
        double mult;
        const char* text;
    } cases[] = {
        {1.5, "abc_lvl_m_1.5"}, {1, "abc_lvl_m_1"}, {0.85, "abc_lvl_m_0.85"}, {1.0 / 3, "abc_lvl_m_0.33333333333333"},
        {1e-5, "abc_lvl_m_1e-05"}, {1e14, "abc_lvl_m_1e+14"}, {12345678901234, "abc_lvl_m_12345678901234"},
    };
    for (const auto& c : cases) EXPECT_EQ(lc::level_validator("abc", "lvl", c.mult), c.text);
}

TEST_F(GameSoundsTest, ValidatorsOfTheTwoPointOnePacksInRegisterOrder) {
    // With only these older packs mounted, the list, the reverse map and the set must all exist
    // and be empty.
    mount_examples({"192", "20"});
    lc::Validators none = lc::Validators::from_value(get("steam_level_validators", "compat.steam_level_validators"));
    EXPECT_TRUE(none.list.empty());
    EXPECT_TRUE(none.to_id.empty());
    EXPECT_TRUE(qv::asset_system::mirror().get(Value("steam_level_validators")).get(Value("set")).as_table().hash.empty());

    // Mounting the 2.1 packs rebuilds the register, and the table with it.
    mount_examples({"21"});
    // Fetched again after the mount, because the value read above was built from the earlier
    // register.
    Value table = qv::asset_system::mirror().get(Value("steam_level_validators"));
    lc::Validators v = lc::Validators::from_value(table);
    // Both prefixes end in the underscore that separates the pack's id from the level. The rest is
    // the level, _m_ and the multiplier, so the id for orbit at 0.5 ends in orbit_m_0.5.
    const std::string core = "qvexamples_Quorvane_examples_Core_Patterns_1_", show = "qvexamples_Quorvane_examples_Showcase_2_";
    // The comparison includes the order: all levels of the first pack come before those of the
    // second, each with its multipliers in turn.
    EXPECT_EQ(v.list, (std::vector<std::string>{
                          core + "drill_m_0.5", core + "drill_m_1", core + "drill_m_1.5",
                          show + "orbit_m_0.5", show + "orbit_m_1", show + "orbit_m_1.5", show + "orbit_m_2",
                          show + "glow_m_1", show + "glow_m_1.25", show + "echo_m_1",
                      }));
    for (const auto& s : v.list) EXPECT_EQ(table.get(Value("set")).get(Value(s)), Value(true)) << s;
    // The map leads from the joined text back to its parts, so no caller has to split it at
    // underscores, which the pack's id contains too.
    const auto& t = v.to_id.at(show + "glow_m_1.25");
    EXPECT_EQ(t.pack, "qvexamples_Quorvane_examples_Showcase_2");
    EXPECT_EQ(t.level, "glow");
    EXPECT_EQ(t.difficulty_mult, 1.25);
}

TEST_F(GameSoundsTest, LegacyNamesResolveToTheBuiltInFiles) {
    EXPECT_EQ(lc::resolve_sound_name("beep.ogg"), "click.ogg");
    EXPECT_EQ(lc::resolve_sound_name("swapBlip.ogg"), "swap_blip.ogg");
    // A name without a mapping passes through unchanged.
    EXPECT_EQ(lc::resolve_sound_name("go.ogg"), "go.ogg");
    EXPECT_EQ(lc::sound_mapping().size(), 8u);

    Value sounds = get("game_sounds", "compat.all_game_sounds");
    ASSERT_TRUE(sounds.is_table());
    for (const char* name : {"click.ogg", "death.ogg", "error.ogg", "game_over.ogg", "go.ogg", "increment.ogg", "level_up.ogg",
                             "restart.ogg", "select.ogg", "swap.ogg", "swap_blip.ogg"}) {
        EXPECT_TRUE(sounds.get(Value(name)).is_handle()) << name;
    }
    for (const auto& [legacy, file] : lc::sound_mapping()) {
        EXPECT_TRUE(sounds.get(Value(legacy)).is_handle()) << legacy;
        // A legacy name must share the handle of its target file, not hold a second decoded copy.
        EXPECT_EQ(sounds.get(Value(legacy)).as_handle(), sounds.get(Value(file)).as_handle()) << legacy;
    }
    // A file that doesn't exist gives nil instead of rejecting the request.
    EXPECT_TRUE(get("test_no_sound", "compat.sound", {Value("no_such.ogg")}).is_nil());
}

TEST_F(GameSoundsTest, AMissingTargetOrABrokenFileHasNoEntry) {
    // A sound folder of its own: one mapped target missing, one file that does not decode.
    std::string root = qv::test::make_temp_dir();
    std::filesystem::create_directories(root + "/audio");
    std::filesystem::copy_file(source_dir() + "/assets/audio/click.ogg", root + "/audio/click.ogg");
    write_file(root, "audio/broken.ogg", "not a sound");
    // The real folder has to go first, or its files would still be found under assets and hide the
    // missing target.
    qv::platform::fs::unmount(source_dir() + "/assets");
    qv::platform::fs::mount(root, "assets", true);
    mounted.push_back(root);
    // Mounting alone doesn't tell the index anything, so the change is announced by hand and a
    // sound table loaded earlier is rebuilt.
    index_call("changed", {Value("assets/audio")});
    Value sounds = get("game_sounds", "compat.all_game_sounds");
    EXPECT_TRUE(sounds.get(Value("beep.ogg")).is_handle());
    // The file this name maps to was not copied, so the legacy name gets no entry either.
    EXPECT_TRUE(sounds.get(Value("gameOver.ogg")).is_nil());
    EXPECT_TRUE(sounds.get(Value("broken.ogg")).is_nil());
    std::size_t entries = sounds.as_table().hash.size();
    EXPECT_EQ(entries, 2u);  // click.ogg and beep.ogg
    // Puts the real sounds back for the tests that follow, and the second announcement makes the
    // index read them again.
    qv::platform::fs::mount(source_dir() + "/assets", "assets", true);
    index_call("changed", {Value("assets/audio")});
}

TEST_F(GameSoundsTest, TheSoundServiceReadsItsSoundsFromTheMirror) {
    publish_command_line(false);
    mount_examples({"21"});
    auto assets = qv::asset_system::loaders::compat::sound_assets::make();
    // Before the first request has finished there is no map, and the service says so with a null
    // pointer.
    EXPECT_EQ(assets->game_sounds(), nullptr);
    bool done = false;
    // The callback writes to a local by reference, so the test has to pump until it has run.
    assets->request_game_sounds([&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    keys.push_back("game_sounds");
    ASSERT_NE(assets->game_sounds(), nullptr);
    // Equal entries show that the legacy name survives the step from the mirrored table to the
    // service's own map.
    EXPECT_EQ(assets->game_sounds()->at("beep.ogg"), assets->game_sounds()->at("click.ogg"));

    auto packs = assets->registered_packs();
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].folder, "qv_core21");
    EXPECT_EQ(packs[0].version, 21);

    std::string key = qv::compat::sound::pack_sounds_key(21, "qv_core21");
    keys.push_back(key);
    const qv::compat::sound::SoundMap* sounds = nullptr;
    // A separate flag, because the callback may hand over a null map: this tells an answer without
    // sounds from no answer yet.
    bool ready = false;
    assets->request(key, "pack.compat.load_file_list",
                    {Value("Sounds"), Value(".ogg"), Value("pack.compat.sound_data"), Value("filename"), Value(21), Value("qv_core21")},
                    [&](const qv::compat::sound::SoundMap* s) {
                        sounds = s;
                        ready = true;
                    });
    ASSERT_TRUE(pump_until([&] { return ready; }));
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->count("blip.ogg"), 1u);
}
