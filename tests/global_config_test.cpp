#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config.hpp"
#include "config_json.hpp"
#include "global_config.hpp"
#include "settings_fixture.hpp"

namespace config = qv::config;
namespace global_config = qv::global_config;
using qv::platform::Value;

namespace {

const char* const first_config_json = "{\n    \"game_profile\": \"default\",\n    \"settings_profile\": \"default\"\n}";

class GlobalConfig : public qv::test::SettingsTest {
protected:
    // Records what reaches the game profile module.
    std::vector<std::string> game_calls;
    void hook_game_profiles() {
        global_config::set_game_profile_hooks({
            [this] { game_calls.push_back("close"); },
            [this](const std::string& name) { game_calls.push_back("open " + name); },
        });
    }
    void restart() {
        fresh_context();
        game_calls.clear();
        hook_game_profiles();
    }
};

}  // namespace

TEST_F(GlobalConfig, FirstStartMakesDefaultProfiles) {
    hook_game_profiles();
    global_config::init();
    EXPECT_EQ(read_native("config.json"), first_config_json);
    EXPECT_EQ(config::get_profile(), "default");
    EXPECT_EQ(read_native("config/default.json"), config::encode_values(config::get_all()));
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(game_calls, (std::vector<std::string>{"close", "open default"}));
    EXPECT_EQ(global_config::settings_profile(), "default");
    EXPECT_EQ(global_config::game_profile(), "default");
}

TEST_F(GlobalConfig, LaterStartOpensTheNamedProfiles) {
    write_native("config.json", R"({"settings_profile": "mine", "game_profile": "scores", "window": [1, 2]})");
    write_native("config/mine.json", R"({"music_volume": 0.5})");
    hook_game_profiles();
    global_config::init();
    EXPECT_EQ(config::get_profile(), "mine");
    EXPECT_EQ(config::get("music_volume"), Value(0.5));
    EXPECT_EQ(game_calls, std::vector<std::string>{"open scores"});  // nothing open yet to close

    // Keys the program does not know are written back.
    global_config::set_settings_profile("other");
    auto written = qv::config_json::decode(*read_native("config.json"));
    EXPECT_EQ(written.get(Value("settings_profile")), Value("other"));
    EXPECT_EQ(written.get(Value("game_profile")), Value("scores"));
    EXPECT_EQ(written.get(Value("window")).as_table().length(), 2u);
    // The new profile was made from the values in use.
    EXPECT_EQ(qv::config_json::decode(*read_native("config/other.json")).get(Value("music_volume")), Value(0.5));

    game_calls.clear();
    global_config::set_game_profile("speedrun");
    EXPECT_EQ(game_calls, (std::vector<std::string>{"close", "open speedrun"}));
    EXPECT_EQ(global_config::game_profile(), "speedrun");
    EXPECT_EQ(qv::config_json::decode(*read_native("config.json")).get(Value("game_profile")), Value("speedrun"));
}

TEST_F(GlobalConfig, BadNamesInConfigJsonFallBackToDefault) {
    struct Case {
        const char* json;
        const char* game_profile;
    };
    const Case cases[] = {
        {R"({"settings_profile": "../../escape", "game_profile": "g"})", "g"},
        {R"({"settings_profile": 5, "game_profile": "a/b"})", "default"},
        {R"({"game_profile": "g"})", "g"},
        {R"({"settings_profile": "", "game_profile": null})", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::filesystem::remove_all(native("config"));
        write_native("config.json", c.json);
        restart();
        global_config::init();
        EXPECT_EQ(config::get_profile(), "default");
        EXPECT_EQ(game_calls, std::vector<std::string>{std::string("open ") + c.game_profile});
        auto written = qv::config_json::decode(*read_native("config.json"));
        EXPECT_EQ(written.get(Value("settings_profile")), Value("default"));
        EXPECT_EQ(written.get(Value("game_profile")), Value(c.game_profile));
        EXPECT_TRUE(read_native("config/default.json").has_value());
        EXPECT_FALSE(std::filesystem::exists(native("../escape.json")));
    }
}

TEST_F(GlobalConfig, UnparsableConfigJsonIsKeptAsideAndMadeAgain) {
    for (const std::string bad : {"{\"settings_profile\": ", "[\"default\"]", "\"text\""}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove_all(native("config"));
        std::filesystem::remove(native("config.json.broken"));
        write_native("config.json", bad);
        restart();
        global_config::init();
        EXPECT_EQ(read_native("config.json.broken"), bad);
        EXPECT_EQ(read_native("config.json"), first_config_json);
        EXPECT_EQ(config::get_profile(), "default");
        EXPECT_EQ(game_calls, (std::vector<std::string>{"close", "open default"}));
    }
}

TEST_F(GlobalConfig, MissingSettingsProfileIsMadeFromDefaults) {
    write_native("config.json", first_config_json);
    hook_game_profiles();
    config::set("sound_volume", Value(0.2));
    global_config::init();
    EXPECT_EQ(config::get_profile(), "default");
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(read_native("config/default.json"), config::encode_values(config::get_all()));
}

TEST_F(GlobalConfig, BrokenProfileFileStartsWithDefaults) {
    write_native("config.json", first_config_json);
    write_native("config/default.json", "{\"sound_volume\": 0.5");
    global_config::init();
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(read_native("config/default.json.broken"), "{\"sound_volume\": 0.5");
}

TEST_F(GlobalConfig, OnlyTheMainThreadTouchesConfigJson) {
    config::set_main_thread(false);
    EXPECT_THROW(global_config::init(), config::Error);
    EXPECT_THROW(global_config::set_settings_profile("x"), config::Error);
    EXPECT_FALSE(read_native("config.json").has_value());
}

TEST_F(GlobalConfig, ChangeSurvivesARestartInTheSameProcess) {
    global_config::init();
    config::set("player_trail_scale", Value(0.35));
    config::set("sound_volume", Value(0.1 + 0.2));
    config::get("exit").as_table().array[0].get(Value("ids")).as_table().push_back(Value("q"));
    config::save();
    std::string bytes = *read_native("config/default.json");

    restart();
    global_config::init();
    EXPECT_EQ(config::get("player_trail_scale"), Value(0.35));
    EXPECT_EQ(config::get("sound_volume"), Value(0.1 + 0.2));
    EXPECT_EQ(config::get_bindings("exit")[0].ids.back(), Value("q"));
    config::save();
    EXPECT_EQ(read_native("config/default.json"), bytes);
}

// Run by ChangeSurvivesANewProcess in a process of its own; skipped otherwise.
// A later start of the program: it changes the settings in the save directory below the data
// home it is given and saves them.
const qv::test::ChildRegistration writes_a_change("GlobalConfig.WritesAChange", [](const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    setenv("XDG_DATA_HOME", args[0].c_str(), 1);
    qv::platform::fs::set_identity("qvtest");
    global_config::init();
    config::set("gui_scale", Value(1.7));
    config::set("music_speed_mult", Value(0.95));
    config::set("fullscreen", Value("borderless"));
    config::get("left").as_table().array[1].get(Value("ids")).as_table().push_back(Value(4));
    global_config::set_settings_profile("child");
    config::save();
    return 0;
});

TEST_F(GlobalConfig, ChangeSurvivesANewProcess) {
    ASSERT_EQ(qv::test::run_child("GlobalConfig.WritesAChange", {data_home()}), 0);

    std::string written = *read_native("config/child.json");
    global_config::init();
    EXPECT_EQ(config::get_profile(), "child");
    EXPECT_EQ(config::get("gui_scale"), Value(1.7));
    EXPECT_EQ(config::get("music_speed_mult"), Value(0.95));
    EXPECT_EQ(config::get_string("fullscreen"), "borderless");
    EXPECT_EQ(config::get_bindings("left")[1].scheme, "mouse");
    EXPECT_EQ(config::get_bindings("left")[1].ids, (std::vector<Value>{Value(1), Value(4)}));
    config::save();
    EXPECT_EQ(read_native("config/child.json"), written);
    EXPECT_EQ(config::encode_values(config::get_all()), written);
}
