/*
 * Checks how a start turns config.json into an open settings profile and an open game profile, and
 * that saved settings outlive restarts, new processes and kills. A test lays out files in the save
 * directory, calls global_config::init and compares the values in use, the recorded game profile
 * calls and the bytes on disk. restart() plays a new start within the process, so files must be in
 * place before the init that follows it. Two tests run a real second process on the same data
 * home, handed over as an argument or in an environment variable.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "config.hpp"
#include "config_json.hpp"
#include "global_config.hpp"
#include "platform/filesystem.hpp"
#include "settings_fixture.hpp"

namespace config = qv::config;
namespace global_config = qv::global_config;
using qv::platform::Value;

namespace {

// Compared byte for byte, so key order, the indent of four and the absent final newline all count.
// Other tests write it as a valid file that names "default" while no such profile exists yet.
const char* const first_config_json = "{\n    \"game_profile\": \"default\",\n    \"settings_profile\": \"default\"\n}";

// The using lines make both helpers public because the lambdas in
// AFolderOrFileInTheWrongPlaceIsNamedOnce call them through a GlobalConfig&. A test body belongs
// to a derived class, which cannot reach protected members through a reference to its base.
class GlobalConfig : public qv::test::SettingsTest {
public:
    using SettingsTest::native;
    using SettingsTest::write_native;

protected:
    // Records what reaches the game profile module.
    std::vector<std::string> game_calls;
    // Must run before init, which already calls the hooks. The first one closes the open game
    // profile, the second opens one by name; both write into one list, so their order can be
    // checked.
    void hook_game_profiles() {
        global_config::set_game_profile_hooks({
            [this] { game_calls.push_back("close"); },
            [this](const std::string& name) { game_calls.push_back("open " + name); },
        });
    }
    // The hooks are set again after the context is replaced, and the old calls are dropped, so
    // game_calls holds just those of the next start.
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
    // A first start closes before it opens, unlike a start that finds its profile names in
    // config.json, which only opens.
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
    // The file is decoded and not compared as text: what counts is that changing one name keeps
    // the other name and the unknown "window" list.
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
    // Each name is judged by itself: the first row loses its settings profile but keeps "g".
    // Paths, a number, an empty string, null and a missing key all end as "default".
    const Case cases[] = {
        {R"({"settings_profile": "../../escape", "game_profile": "g"})", "g"},
        {R"({"settings_profile": 5, "game_profile": "a/b"})", "default"},
        {R"({"game_profile": "g"})", "g"},
        {R"({"settings_profile": "", "game_profile": null})", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Without this, the default.json left by the row before would satisfy the check that this
        // row made one.
        std::filesystem::remove_all(native("config"));
        write_native("config.json", c.json);
        restart();
        global_config::init();
        EXPECT_EQ(config::get_profile(), "default");
        // A replaced name does not count as a first start: there is an open and no close.
        EXPECT_EQ(game_calls, std::vector<std::string>{std::string("open ") + c.game_profile});
        // The replacement is also written back, so the bad name is gone from the file.
        auto written = qv::config_json::decode(*read_native("config.json"));
        EXPECT_EQ(written.get(Value("settings_profile")), Value("default"));
        EXPECT_EQ(written.get(Value("game_profile")), Value(c.game_profile));
        EXPECT_TRUE(read_native("config/default.json").has_value());
        // Unchecked, config/../../escape.json would end up one level above the save directory,
        // which is the place looked at here.
        EXPECT_FALSE(std::filesystem::exists(native("../escape.json")));
    }
}

TEST_F(GlobalConfig, UnparsableConfigJsonIsKeptAsideAndMadeAgain) {
    // The first text is cut short; the other two are valid JSON but not objects, and are treated
    // just the same.
    for (const std::string bad : {"{\"settings_profile\": ", "[\"default\"]", "\"text\""}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove_all(native("config"));
        // The copy set aside by the previous row must go, so that the bytes compared below come
        // from this one.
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
    // The 0.2 is in use before the start and must not reach the new file. At a start a missing
    // profile is filled from the defaults, whereas set_settings_profile fills a new one from the
    // values in use.
    config::set("sound_volume", Value(0.2));
    global_config::init();
    EXPECT_EQ(config::get_profile(), "default");
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(read_native("config/default.json"), config::encode_values(config::get_all()));
}

TEST_F(GlobalConfig, BrokenProfileFileStartsWithDefaults) {
    write_native("config.json", first_config_json);
    // The closing brace is missing. config.json itself is fine, so only the profile is set aside,
    // with its bytes unchanged.
    write_native("config/default.json", "{\"sound_volume\": 0.5");
    global_config::init();
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(read_native("config/default.json.broken"), "{\"sound_volume\": 0.5");
}

TEST_F(GlobalConfig, OnlyTheMainThreadTouchesConfigJson) {
    // No second thread is needed, as the role is a flag. Both calls must refuse before they write,
    // hence the check that no config.json appeared.
    config::set_main_thread(false);
    EXPECT_THROW(global_config::init(), config::Error);
    EXPECT_THROW(global_config::set_settings_profile("x"), config::Error);
    EXPECT_FALSE(read_native("config.json").has_value());
}

TEST_F(GlobalConfig, ChangeSurvivesARestartInTheSameProcess) {
    global_config::init();
    config::set("player_trail_scale", Value(0.35));
    // The sum is 0.30000000000000004 as a double, so a writer that rounds to fewer digits would
    // fail the exact comparison after the restart.
    config::set("sound_volume", Value(0.1 + 0.2));
    // The list is changed in place, without config::set, so save must write the live values and
    // not only those that were set.
    config::get("exit").as_table().array[0].get(Value("ids")).as_table().push_back(Value("q"));
    config::save();
    std::string bytes = *read_native("config/default.json");

    restart();
    global_config::init();
    EXPECT_EQ(config::get("player_trail_scale"), Value(0.35));
    EXPECT_EQ(config::get("sound_volume"), Value(0.1 + 0.2));
    EXPECT_EQ(config::get_bindings("exit")[0].ids.back(), Value("q"));
    config::save();
    // Saving what was just loaded gives the same bytes, so a load and save cycle changes nothing.
    EXPECT_EQ(read_native("config/default.json"), bytes);
}

// Run by ChangeSurvivesANewProcess in a process of its own; skipped otherwise.
// A later start of the program: it changes the settings in the save directory below the data
// home it is given and saves them.
const qv::test::ChildRegistration writes_a_change("GlobalConfig.WritesAChange", [](const std::vector<std::string>& args) {
    // The exit code tells the parent, which expects 0, that the data home was not passed.
    if (args.size() != 1) return 2;
    // The data home comes first, so that it already holds when the identity is set and the save
    // directory is used.
    setenv("XDG_DATA_HOME", args[0].c_str(), 1);
    qv::platform::fs::set_identity("qvtest");
    global_config::init();
    config::set("gui_scale", Value(1.7));
    config::set("music_speed_mult", Value(0.95));
    config::set("fullscreen", Value("borderless"));
    config::get("left").as_table().array[1].get(Value("ids")).as_table().push_back(Value(4));
    // The changes above were made under the profile opened by init. The new profile takes over the
    // values in use, and config.json then names "child", which is how the parent finds it.
    global_config::set_settings_profile("child");
    config::save();
    return 0;
});

TEST_F(GlobalConfig, ChangeSurvivesANewProcess) {
    // The child has to finish before this process calls init, which reads the config.json it left.
    ASSERT_EQ(qv::test::run_child("GlobalConfig.WritesAChange", {data_home()}), 0);

    std::string written = *read_native("config/child.json");
    global_config::init();
    EXPECT_EQ(config::get_profile(), "child");
    EXPECT_EQ(config::get("gui_scale"), Value(1.7));
    EXPECT_EQ(config::get("music_speed_mult"), Value(0.95));
    EXPECT_EQ(config::get_string("fullscreen"), "borderless");
    EXPECT_EQ(config::get_bindings("left")[1].scheme, "mouse");
    // The child appended 4 to the second binding, so the 1 already there must come before it.
    EXPECT_EQ(config::get_bindings("left")[1].ids, (std::vector<Value>{Value(1), Value(4)}));
    config::save();
    // Loading and saving in another process gives the child's bytes again, and encoding the values
    // in use gives them too.
    EXPECT_EQ(read_native("config/child.json"), written);
    EXPECT_EQ(config::encode_values(config::get_all()), written);
}

TEST_F(GlobalConfig, AFolderOrFileInTheWrongPlaceIsNamedOnce) {
    struct Case {
        const char* what;
        std::function<void(GlobalConfig&)> make;
        std::string message;  // after the save directory
    } cases[] = {
        {"config.json as a folder", [](GlobalConfig& t) { std::filesystem::create_directories(t.native("config.json")); },
         "/config.json is a folder, where the settings file should be"},
        {"config as a file", [](GlobalConfig& t) { t.write_native("config", "x"); },
         "/config is a file, where the folder of settings profiles should be"},
        {"the profile as a folder",
         [](GlobalConfig& t) {
             // init gets as far as the profile only through a readable config.json that names it.
             t.write_native("config.json", first_config_json);
             std::filesystem::create_directories(t.native("config/default.json"));
         },
         "/config/default.json is a folder, where the settings profile 'default' should be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A row may leave a file or a folder under either name; remove_all takes both kinds and
        // does not mind a missing one.
        std::filesystem::remove_all(native("config"));
        std::filesystem::remove_all(native("config.json"));
        c.make(*this);
        restart();
        try {
            global_config::init();
            // Records a failure without throwing or returning, so the remaining rows still run.
            ADD_FAILURE() << "started";
        } catch (const config::Error& e) {
            EXPECT_EQ(std::string(e.what()), qv::platform::fs::save_directory() + c.message);
        }
    }
    std::filesystem::remove_all(native("config"));
    std::filesystem::remove_all(native("config.json"));
}

TEST_F(GlobalConfig, LeftoverTemporariesAreRemovedAtStart) {
    // Names ending in .qvtmp are cleared from the save directory and its config folder. An
    // ordinary file there stays, and so does a file with that ending in another folder.
    write_native("config.json.77.qvtmp", "{\"settings_pro");
    write_native("config/default.json.77.qvtmp", "{");
    write_native("config/notes.txt", "mine");
    write_native("elsewhere/kept.qvtmp", "not ours to judge");
    global_config::init();
    EXPECT_FALSE(read_native("config.json.77.qvtmp"));
    EXPECT_FALSE(read_native("config/default.json.77.qvtmp"));
    EXPECT_EQ(read_native("config/notes.txt"), "mine");
    EXPECT_EQ(read_native("elsewhere/kept.qvtmp"), "not ours to judge");
}

// Run by KilledSavesNeverLeaveACutFile in a process of its own; skipped otherwise. Saves the
// settings and "config.json" over and over until it is killed.
TEST_F(GlobalConfig, ChildSavesUntilKilled) {
    const char* shared = std::getenv("QVTEST_SAVE_LOOP_HOME");
    if (!shared) GTEST_SKIP() << "only run as the child of KilledSavesNeverLeaveACutFile";
    setenv("XDG_DATA_HOME", shared, 1);
    qv::platform::fs::set_identity("qvtest");
    global_config::init();
    std::ofstream(std::string(shared) + "/child_saving");  // the parent kills from now on
    for (int i = 0;; ++i) {
        // The scale runs from 1.0 to 1.9 and the note from 1000 to 5999 characters, so successive
        // files differ in content and length.
        config::set("gui_scale", Value(1 + (i % 10) / 10.0));
        config::set("notes", Value(std::string(static_cast<std::size_t>(1000 + i % 5000), 'n')));
        config::save();
        // Alternating names make every pass rewrite config.json with a new value, next to the
        // profile saved above. The loop has no exit; the parent's kill ends it.
        global_config::set_game_profile(i % 2 ? "odd" : "even");
    }
}

TEST_F(GlobalConfig, KilledSavesNeverLeaveACutFile) {
    // Makes both files before the first round, so the checks find something to read even if a
    // child dies before its first save.
    global_config::init();
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=GlobalConfig.ChildSavesUntilKilled";
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        // The inherited TMPDIR is left out because one of our own is added below, and a lookup
        // could otherwise find the old entry first. 7 is the length of "TMPDIR=".
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_store.emplace_back(*e);
    }
    env_store.push_back("QVTEST_SAVE_LOOP_HOME=" + data_home());
    // A killed child cannot remove the folders it made for itself: they go inside ours.
    const std::string child_tmp = data_home() + "/child_tmp";
    std::filesystem::create_directories(child_tmp);
    env_store.push_back("TMPDIR=" + child_tmp);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_store, which must not grow or change from here
    // on. The list has to end with a null pointer, as does argv.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};

    // The fixed seed repeats the same delays in each run; where in a save the kill lands still
    // depends on scheduling.
    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> delay_us(0, 5000);
    const std::string marker = data_home() + "/child_saving";
    // False for a missing file as well as for one that does not decode to an object, so a save
    // that removes the old file before the new one is in place fails too.
    auto parses = [&](const std::string& rel) {
        std::optional<std::string> text = read_native(rel);
        std::string problem;
        return text && qv::config_json::decode_object(*text, problem).has_value();
    };
    for (int round = 0; round < 40; ++round) {
        pid_t pid = 0;
        // posix_spawn returns the error number itself, so 0 is the only success.
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        // Killed at a random point of its saving, not while it starts.
        while (!std::filesystem::exists(marker) && waitpid(pid, nullptr, WNOHANG) == 0) usleep(500);
        // The marker has to go before the next round, which would otherwise take it for its own
        // child's and kill during the start.
        std::filesystem::remove(marker);
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting reaps the child and makes sure it has ended before its files are read. A child
        // that left by itself was not interrupted in a save, so such a round would prove nothing.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own in round " << round;
        ASSERT_TRUE(parses("config.json")) << "round " << round << ": " << read_native("config.json").value_or("(missing)");
        ASSERT_TRUE(parses("config/default.json")) << "round " << round;
    }
    // The next start clears what the killed writers left half done, and opens what they saved.
    restart();
    global_config::init();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(native(""))) {
        EXPECT_FALSE(qv::platform::fs::is_temporary_name(entry.path().filename().string())) << entry.path();
    }
    // The child switches only the game profile, so the settings profile is still the first one.
    EXPECT_EQ(config::get_profile(), "default");
}
