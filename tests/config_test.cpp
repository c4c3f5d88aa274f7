/*
 * Runs the settings store against a real folder: definitions, bindings, values per game version,
 * profile files, name checks, broken files and worker threads. A typical test writes a JSON file,
 * opens it as a profile, reads settings, saves, and decodes the file again. Two views of a setting
 * have to be kept apart: get returns a usable value, which may be the default when the stored one
 * is unfit or locked by official mode, while get_all() without a version and save work with what
 * is stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "config.hpp"
#include "config_json.hpp"
#include "platform/filesystem.hpp"
#include "settings_fixture.hpp"

namespace config = qv::config;
namespace config_json = qv::config_json;
using qv::input_schemes::InputBinding;
using qv::platform::Value;

namespace {

// The tests count on a fresh start each time: no current profile, settings at their defaults and
// an empty config folder.
class Config : public qv::test::SettingsTest {};

Value binding(const std::string& scheme, std::vector<Value> ids) {
    // Going through to_value gives the entry the same shape as real bindings. The list is a
    // temporary, so its single element is returned by value.
    return qv::input_schemes::to_value({InputBinding{scheme, std::move(ids)}}).as_table().array[0];
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a missing error shows up as a readable mismatch in the
    // comparison.
    return "(no error)";
}

}  // namespace

TEST_F(Config, DefinitionsInTableOrder) {
    const std::vector<std::string> expected = {
        "game_resolution_scale", "gui_scale", "area_based_gui_scale", "background_preview",
        "background_preview_has_text", "in-game_buttons", "background_preview_music_volume",
        "background_preview_sound_volume", "preload_all_packs", "fps_limit", "fullscreen", "official_mode",
        "sound_volume", "music_volume", "beatpulse", "pulse", "player_size", "player_speed",
        "player_focus_speed", "black_and_white", "3D_enabled", "3D_multiplier", "3D_max_depth", "background",
        "invincible", "rotation", "messages", "sync_music_to_dm", "music_speed_mult", "play_swap_sound",
        "player_tilt_intensity", "swap_blinking_effect", "flash", "shaders", "camera_shake_mult", "text_scale",
        "show_player_trail", "player_trail_decay", "player_trail_scale", "player_trail_alpha",
        "player_trail_has_swap_color", "show_swap_particles", "server_url", "server_http_api_port",
        "server_https_api_port", "right", "left", "focus", "swap", "exit", "restart", "ui_up", "ui_down",
        "ui_right", "ui_left", "ui_click", "ui_delete", "ui_backspace"};
    EXPECT_EQ(config::definition_order(), expected);
    // The list above also has 58 names, so each definition has its place in the order.
    EXPECT_EQ(config::get_definitions().size(), 58u);

    const auto& by_cat = config::get_definitions_by_category();
    EXPECT_EQ(by_cat.at("").size(), 3u);
    EXPECT_EQ(by_cat.at("Input").size(), 13u);
    EXPECT_TRUE(by_cat.at("Display").count("fullscreen"));

    struct Shown {
        const char* name;
        const char* display;
    };
    // The display name comes from the setting name: underscores turn into spaces and a first
    // letter becomes a capital. The hyphen of "in-game" stays, and "3D" starts with a digit, so it
    // does not change.
    for (auto [name, display] : {Shown{"3D_enabled", "3D enabled"}, Shown{"in-game_buttons", "In-game buttons"},
                                 Shown{"fps_limit", "Fps limit"}, Shown{"ui_click", "Ui click"}}) {
        EXPECT_EQ(config::find_definition(name)->display_name, display);
    }

    std::vector<std::string> locked;
    for (const auto& name : config::definition_order()) {
        const auto* d = config::find_definition(name);
        // The flag and the dependency have to agree: a setting that official mode locks depends on
        // official_mode being false, and an unlocked one has no such dependency. Adding a locked
        // setting also changes the count checked after the loop.
        if (!d->can_change_in_offical) {
            locked.push_back(name);
            EXPECT_EQ(d->dependencies.at("official_mode"), Value(false)) << name;
        } else {
            EXPECT_FALSE(d->dependencies.count("official_mode")) << name;
        }
    }
    EXPECT_EQ(locked.size(), 15u);

    const auto* trail = config::find_definition("player_trail_alpha");
    EXPECT_EQ(*trail->min, 0);
    EXPECT_EQ(*trail->max, 255);
    EXPECT_EQ(trail->dependencies.at("show_player_trail"), Value(true));
    // No minimum is declared here, yet a size of -1 or 0 still reads as the default in the bounds
    // test, so this field is not the only limit on a value.
    EXPECT_FALSE(config::find_definition("player_size")->min.has_value());
    EXPECT_EQ(config::find_definition("fullscreen")->options,
              (std::vector<std::string>{"exclusive", "borderless", "windowed"}));
}

TEST_F(Config, BindingDefaultsComeFromTheSchemes) {
    EXPECT_EQ(config::get_bindings("right"),
              (std::vector<InputBinding>{{"keyboard", {Value("right"), Value("d")}},
                                         {"mouse", {Value(2)}},
                                         {"touch", {Value("right")}}}));
    // A scheme without a binding for the setting is left out and gets no empty entry: focus has no
    // mouse or touch part.
    EXPECT_EQ(config::get_bindings("focus"),
              (std::vector<InputBinding>{{"keyboard", {Value("lshift"), Value("rshift")}}}));
    EXPECT_EQ(config::get_bindings("swap"),
              (std::vector<InputBinding>{{"keyboard", {Value("space")}}, {"mouse", {Value(3)}}}));
    EXPECT_EQ(config::get_bindings("ui_click"),
              (std::vector<InputBinding>{{"keyboard", {Value("return"), Value("space")}}}));
}

TEST_F(Config, GetAllOfAVersion) {
    // Each version gets its own subset of the settings, so these counts change whenever a setting
    // is added to or removed from a version.
    EXPECT_EQ(config::get_all(Value(192)).size(), 22u);
    EXPECT_EQ(config::get_all(Value(20)).size(), 24u);
    auto v21 = config::get_all(Value(21));
    EXPECT_EQ(v21.size(), 36u);
    for (const char* name : {"official_mode", "invincible", "right", "left", "focus", "swap", "exit", "restart",
                             "music_speed_mult", "shaders"}) {
        EXPECT_TRUE(v21.count(name)) << name;
    }
    // Settings of the program itself, such as ui_up, are not handed to a game version.
    EXPECT_FALSE(v21.count("3D_max_depth"));
    EXPECT_FALSE(v21.count("ui_up"));
    auto v20 = config::get_all(Value(20));
    EXPECT_FALSE(v20.count("music_speed_mult"));
    EXPECT_TRUE(v20.count("swap"));
    EXPECT_FALSE(config::get_all(Value(192)).count("swap"));

    // The string "21" is refused too: the version is not converted from text.
    for (const Value& bad : {Value("21"), Value(), Value(true), Value::table()}) {
        EXPECT_EQ(message_of([&] { config::get_all(bad); }), "game_version should be a number");
    }
}

TEST_F(Config, OfficialModeLocksWithoutChangingStoredValues) {
    config::create_profile("p");
    // Official mode is on by default, so this value is stored but does not take effect yet.
    config::set("invincible", Value(true));
    config::set("player_speed", Value(20));
    config::set("sound_volume", Value(0.25));  // not locked

    EXPECT_EQ(config::get("invincible"), Value(false));
    // While locked, the setting reads as its default of 9.45 and not as the stored 20.
    EXPECT_EQ(config::get("player_speed"), Value(9.45));
    EXPECT_EQ(config::get("sound_volume"), Value(0.25));
    // Without a version, get_all returns the stored values. With one, it returns the values in
    // effect.
    EXPECT_EQ(config::get_all().at("invincible"), Value(true));
    EXPECT_EQ(config::get_all(Value(21)).at("invincible"), Value(false));

    config::save();
    auto saved = config_json::decode(*read_native("config/p.json"));
    // The file must get the stored value. If save wrote the locked one, the user's choice would be
    // lost as soon as a profile was saved in official mode.
    EXPECT_EQ(saved.get(Value("invincible")), Value(true));
    EXPECT_EQ(saved.get(Value("player_speed")), Value(20));

    // Turning official mode off brings the stored values back without setting them again.
    config::set("official_mode", Value(false));
    EXPECT_EQ(config::get("invincible"), Value(true));
    EXPECT_EQ(config::get_all(Value(21)).at("player_speed"), Value(20));
}

TEST_F(Config, WrongTypedValuesReadAsTheDefault) {
    // Each entry but gui_scale has the wrong type or shape: official_mode is a number and not a
    // boolean, and the binding for left has no ids.
    write_native("config/typed.json",
                 R"({"invincible": "yes", "player_size": "big", "fullscreen": 3, "right": "d",)"
                 R"( "left": [{"scheme": "keyboard"}], "official_mode": 0, "gui_scale": 1.5})");
    config::open_profile("typed");
    EXPECT_EQ(config::get("player_size"), Value(7.3));
    EXPECT_EQ(config::get_string("fullscreen"), "windowed");
    EXPECT_EQ(config::get_bindings("right"), config::get_bindings("right"));
    EXPECT_EQ(config::get_bindings("right").front().ids.front(), Value("right"));
    EXPECT_EQ(config::get_bindings("left").front().ids.front(), Value("left"));
    // The stored 0 is not read as false. It has the wrong type, so the default of true applies.
    EXPECT_TRUE(config::get_bool("official_mode"));
    EXPECT_FALSE(config::get_bool("invincible"));
    EXPECT_EQ(config::get_number("gui_scale"), 1.5);
    // Stored as found, and written back so.
    EXPECT_EQ(config::get_all().at("player_size"), Value("big"));
    config::save();
    // Saving must not replace the odd value with "windowed", although that is what reading
    // returns.
    EXPECT_EQ(config_json::decode(*read_native("config/typed.json")).get(Value("fullscreen")), Value(3));
}

TEST_F(Config, ValuesOutsideTheirBoundsReadAsTheDefault) {
    // For fps_limit, 0 is accepted while 0.01 and 29 are not, so zero is a special value and not
    // the low end of a range. A scale of 2.0000000000000004 passes and 2.1 does not, which leaves
    // room for rounding only. Zero is fine for camera_shake_mult but not for player_size.
    struct Case {
        const char* name;
        const char* stored;  // JSON
        Value reads;
    } cases[] = {
        {"fps_limit", "0.01", Value(200)},
        {"fps_limit", "\"abc\"", Value(200)},
        {"fps_limit", "29", Value(200)},
        {"fps_limit", "0", Value(0)},  // "Unlimited"
        {"fps_limit", "1001", Value(1001)},
        {"fps_limit", "45.5", Value(45.5)},
        {"music_volume", "1e308", Value(1)},
        {"music_volume", "0", Value(0)},
        {"sound_volume", "-5", Value(1)},
        {"sound_volume", "0.35", Value(0.35)},
        {"gui_scale", "2.0000000000000004", Value(2.0000000000000004)},  // a slider's last step
        {"gui_scale", "2.1", Value(1)},
        {"player_size", "-1", Value(7.3)},
        {"player_size", "0", Value(7.3)},
        {"player_size", "12", Value(12)},
        {"player_speed", "1e9", Value(9.45)},
        {"3D_max_depth", "-3", Value(100)},
        {"camera_shake_mult", "0", Value(0)},
        {"server_http_api_port", "70000", Value(8003)},
        {"fullscreen", "\"sideways\"", Value("windowed")},
        {"background_preview", "\"full\"", Value("full")},
    };
    for (const auto& c : cases) {
        // Official mode is switched off in the file, because a locked setting such as player_speed
        // would otherwise read as its default whatever the bounds say. The stored part is JSON
        // text, so strings bring their own quotes.
        write_native("config/bounds.json", std::string("{\"official_mode\": false, \"") + c.name + "\": " + c.stored + "}");
        config::open_profile("bounds");
        EXPECT_EQ(config::get(c.name), c.reads) << c.name << " " << c.stored;
    }
    // The file keeps what it holds until something sets another value.
    write_native("config/bounds.json", R"({"fps_limit": 0.01, "music_volume": 1e308, "sound_volume": -5})");
    config::open_profile("bounds");
    EXPECT_EQ(config::get_number("fps_limit"), 200);
    config::save();
    Value saved = config_json::decode(*read_native("config/bounds.json"));
    // Reading gave 200, but that value must not reach the file: only set replaces what is stored.
    EXPECT_EQ(saved.get(Value("fps_limit")), Value(0.01));
    EXPECT_EQ(saved.get(Value("music_volume")), Value(1e308));
    EXPECT_EQ(saved.get(Value("sound_volume")), Value(-5));
    config::set("fps_limit", Value(60));
    config::save();
    EXPECT_EQ(config_json::decode(*read_native("config/bounds.json")).get(Value("fps_limit")), Value(60));
    // What a game version is given holds only usable values.
    EXPECT_EQ(config::get_all(Value(21)).at("sound_volume"), Value(1));
}

TEST_F(Config, UnknownNamesAreKeptButNeverReturned) {
    write_native("config/extra.json", R"({"from_the_future": {"a": [1, 2]}, "sound_volume": 0.5})");
    config::open_profile("extra");
    // A name without a definition reads as nil, even though its value is kept for saving.
    EXPECT_TRUE(config::get("from_the_future").is_nil());
    EXPECT_EQ(config::get("sound_volume"), Value(0.5));
    EXPECT_EQ(config::get("music_volume"), Value(1));  // missing from the file
    config::save();
    auto saved = config_json::decode(*read_native("config/extra.json"));
    // The nested list must come through opening and saving whole, so that a profile with unknown
    // settings does not lose them here.
    EXPECT_EQ(saved.get(Value("from_the_future")).get(Value("a")).as_table().length(), 2u);
    // A setting the file lacked is written with its default on the next save.
    EXPECT_EQ(saved.get(Value("music_volume")), Value(1));
}

TEST_F(Config, OpeningResetsSettingsTheFileLacks) {
    write_native("config/empty.json", "{}");
    // No profile is open yet, so these values exist only in memory.
    config::set("sound_volume", Value(0.1));
    config::set("orphan", Value(1));
    config::open_profile("empty");
    // Without the reset, the 0.1 set earlier would leak into a profile that never stored it.
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_EQ(config::get_profile(), "empty");
    // set_defaults leaves names without definition alone.
    EXPECT_EQ(config::get_all().at("orphan"), Value(1));
}

TEST_F(Config, ProfileLifecycleAndErrors) {
    EXPECT_FALSE(config::get_profile().has_value());
    config::create_profile("a");
    EXPECT_EQ(config::get_profile(), "a");
    // A failed create or open has to leave the current profile as it was, which the check after
    // each error confirms.
    EXPECT_EQ(message_of([] { config::create_profile("a"); }), "profile with name 'a' already exists!");
    EXPECT_EQ(config::get_profile(), "a");
    EXPECT_EQ(message_of([] { config::open_profile("nope"); }), "profile with name 'nope' doesn't exist!");
    EXPECT_EQ(config::get_profile(), "a");

    config::set("sound_volume", Value(0.3));
    config::create_profile("b");  // from the current values
    EXPECT_EQ(config_json::decode(*read_native("config/b.json")).get(Value("sound_volume")), Value(0.3));

    // None of these three counts as a profile: the first two do not end in .json, and the third
    // has the right ending but is a folder.
    write_native("config/notes.txt", "x");
    write_native("config/old.json.broken", "x");
    std::filesystem::create_directory(native("config/folder.json"));
    EXPECT_EQ(config::list_profiles(), (std::vector<std::string>{"a", "b"}));

    // Deleting another profile still leaves none current and everything at its default.
    config::delete_profile("a");
    EXPECT_FALSE(config::get_profile().has_value());
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    EXPECT_FALSE(read_native("config/a.json").has_value());
    EXPECT_EQ(config::list_profiles(), (std::vector<std::string>{"b"}));
    // With no current profile there is no file to write, so save throws instead of choosing a
    // name.
    EXPECT_THROW(config::save(), config::Error);
    // Deleting a valid name that has no file is no error, unlike opening one.
    config::delete_profile("never_there");
    config::open_profile("b");
    // The value comes from the file of b, since deleting a had reset the settings in memory to
    // their defaults.
    EXPECT_EQ(config::get("sound_volume"), Value(0.3));
}

TEST_F(Config, ProfileNamesThatLeaveTheFolderAreRefused) {
    // The name with a zero byte is built with its length, as it would otherwise end after the "a"
    // and be valid.
    const std::string bad[] = {"", "..", "../x", "a/../../x", "/abs", "a/b", "a\\b", std::string("a\0b", 3),
                               "a\nb", "\x01", "c:d", std::string(300, 'n')};
    for (const auto& name : bad) {
        EXPECT_FALSE(config::is_valid_profile_name(name));
        EXPECT_THROW(config::create_profile(name), config::Error);
        EXPECT_THROW(config::open_profile(name), config::Error);
        // Deleting checks the name as well, so a bad name throws even though a missing profile
        // would not.
        EXPECT_THROW(config::delete_profile(name), config::Error);
    }
    // The name has both ".." and a slash, and the message gives the first as the reason.
    EXPECT_EQ(message_of([] { config::create_profile("../x"); }), "invalid profile name '../x': it contains \"..\"");
    // The line break is shown as \x0a, which keeps the message on one line.
    EXPECT_EQ(message_of([] { config::create_profile("a\nb"); }),
              "invalid profile name 'a\\x0ab': it contains a control character");
    EXPECT_FALSE(config::get_profile().has_value());
    // Nothing was written anywhere but the settings folder, which stays empty.
    std::vector<std::string> root;
    for (const auto& e : std::filesystem::directory_iterator(native(""))) root.push_back(e.path().filename());
    EXPECT_EQ(root, (std::vector<std::string>{"config"}));
    EXPECT_TRUE(std::filesystem::is_empty(native("config")));
    // A leading dot, spaces and letters beyond ASCII are allowed. Only ".." and the characters
    // refused above are a problem.
    for (const char* fine : {"default", "my profile", ".hidden", "ünï"}) EXPECT_TRUE(config::is_valid_profile_name(fine));
}

TEST_F(Config, UnparsableProfileIsMovedAsideAndReplacedByDefaults) {
    // The text stops after a comma, so it does not parse, although the volume in it could be read.
    const std::string broken = "{\"sound_volume\": 0.5,";
    write_native("config/p.json", broken);
    // Set to something other than the default, so the next check shows that opening a broken file
    // resets it.
    config::set("sound_volume", Value(0.2));
    config::open_profile("p");
    EXPECT_EQ(config::get_profile(), "p");
    EXPECT_EQ(config::get("sound_volume"), Value(1));
    // The broken text is kept byte for byte, so the user can still repair it by hand.
    EXPECT_EQ(read_native("config/p.json.broken"), broken);
    // The new file holds the defaults, which are also the values in memory after the reset.
    EXPECT_EQ(read_native("config/p.json"), config::encode_values(config::get_all()));

    // A second bad file does not overwrite the first one kept aside; neither is a profile.
    write_native("config/p.json", "[1, 2]");
    // "[1, 2]" is valid JSON but a list and not an object with named settings, so it is treated as
    // broken too.
    config::open_profile("p");
    EXPECT_EQ(read_native("config/p.json.broken"), broken);
    EXPECT_EQ(read_native("config/p.json.broken.2"), "[1, 2]");
    EXPECT_EQ(config::list_profiles(), (std::vector<std::string>{"p"}));
}

TEST_F(Config, SavedFileLayout) {
    config::create_profile("layout");
    std::string text = *read_native("config/layout.json");
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this block.
    EXPECT_EQ(text.rfind("{\n"
                         "    \"3D_enabled\": true,\n"
                         "    \"3D_max_depth\": 100,\n"
                         "    \"3D_multiplier\": 1,\n"
                         "    \"area_based_gui_scale\": false,\n"
                         "    \"background\": true,\n",
                         0),
              0u);
    EXPECT_NE(text.find("    \"focus\": [\n"
                        "        {\n"
                        "            \"ids\": [\n"
                        "                \"lshift\",\n"
                        "                \"rshift\"\n"
                        "            ],\n"
                        "            \"scheme\": \"keyboard\"\n"
                        "        }\n"
                        "    ],\n"),
              std::string::npos);
    EXPECT_NE(text.find("    \"player_size\": 7.3,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"server_http_api_port\": 8003,\n"), std::string::npos);
    // The file ends with the closing brace and has no line break after it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

TEST_F(Config, BindingsAreWrittenInSchemeOrder) {
    // The entries are added out of scheme order, with two for the mouse, to show that they are
    // sorted and that both mouse entries stay.
    Value list = Value::table();
    list.as_table().push_back(binding("touch", {Value("left")}));
    list.as_table().push_back(binding("mouse", {Value(1)}));
    list.as_table().push_back(binding("keyboard", {Value("j")}));
    list.as_table().push_back(binding("mouse", {Value(4)}));
    config::set("left", list);

    auto order = [](const std::vector<InputBinding>& b) {
        std::vector<std::string> s;
        // Shortens a binding to its scheme and first id, such as "mouse:4". The list of ids must
        // not be empty, as front() needs an element.
        for (const auto& x : b) s.push_back(x.scheme + ":" + qv::input_schemes::id_text(x.ids.front()));
        return s;
    };
    const std::vector<std::string> expected = {"keyboard:j", "mouse:1", "mouse:4", "touch:left"};
    EXPECT_EQ(order(config::get_bindings("left")), expected);
    std::vector<InputBinding> from_all;
    // from_value returns false when the list does not have the shape of bindings, and from_all
    // would then not be worth comparing.
    ASSERT_TRUE(qv::input_schemes::from_value(config::get_all(Value(21)).at("left"), from_all));
    EXPECT_EQ(order(from_all), expected);

    config::create_profile("order");
    std::string text = *read_native("config/order.json");
    auto k = text.find("\"keyboard\""), m = text.find("\"mouse\""), t = text.find("\"touch\"", m);
    EXPECT_LT(k, m);
    EXPECT_LT(m, t);
}

TEST_F(Config, BindingListIsEditedInPlace) {
    // Copying a Value that holds a table copies the reference, so right and the store share one
    // list.
    Value right = config::get("right");
    // The first entry is the keyboard one. Its ids go from right, d to right, d, l, and the store
    // shows this without a call to set.
    right.as_table().array[0].get(Value("ids")).as_table().push_back(Value("l"));
    EXPECT_EQ(config::get_bindings("right")[0].ids.back(), Value("l"));
    // Defaults are copies: resetting brings back the original list.
    config::set_defaults();
    // Two ids are left, so the edit did not reach the default list. If the store handed out the
    // defaults themselves, the added id would survive the reset.
    EXPECT_EQ(config::get_bindings("right")[0].ids.size(), 2u);
}

TEST_F(Config, ChangeHandlersAreAttachedFromOutside) {
    std::vector<Value> seen;
    // The handler records what it is given, so the test can tell which calls reached it.
    config::set_change_handler("gui_scale", [&](const Value& v) {
        seen.push_back(v);
        return true;
    });
    EXPECT_TRUE(config::run_change_handler("gui_scale", Value(1.5)));
    // No handler is attached to fullscreen, and the result is false.
    EXPECT_FALSE(config::run_change_handler("fullscreen", Value("borderless")));
    EXPECT_EQ(seen, std::vector<Value>{Value(1.5)});
    config::set("gui_scale", Value(2));  // set alone runs nothing
    EXPECT_EQ(seen.size(), 1u);
    // The name is checked even when the handler is null.
    EXPECT_THROW(config::set_change_handler("nonexistent", nullptr), config::Error);
}

TEST_F(Config, WorkerThreadsRunWithDefaultsAndWriteNothing) {
    config::create_profile("main");
    config::set("official_mode", Value(false));
    config::set("invincible", Value(true));
    // The flags start out as the opposite of what is expected, so the checks fail if the worker
    // does not write them.
    bool main_flag = true, official = false, invincible = true;
    std::string create_error, save_error;
    std::vector<std::string> listed;
    // The worker only collects results. They are checked after join, which makes its writes
    // visible to this thread.
    std::thread worker([&] {
        main_flag = config::is_main_thread();
        // The main thread has just set this to false, but the worker reads true: each thread has
        // its own settings, which start from the defaults.
        official = config::get_bool("official_mode");
        invincible = config::get_bool("invincible");
        create_error = message_of([] { config::create_profile("worker"); });
        save_error = message_of([] { config::save(); });
        // Listing only reads the folder, so a worker may do it and sees the profile created by the
        // main thread.
        listed = config::list_profiles();
    });
    worker.join();
    EXPECT_FALSE(main_flag);
    EXPECT_TRUE(official);
    EXPECT_FALSE(invincible);
    EXPECT_EQ(create_error, "settings profiles are only opened and written by the main thread");
    EXPECT_EQ(save_error, create_error);
    EXPECT_EQ(listed, std::vector<std::string>{"main"});
    // The refusal must come before a file is made, or a worker would leave a stray profile behind.
    EXPECT_FALSE(read_native("config/worker.json").has_value());
    EXPECT_TRUE(config::is_main_thread());

    // The main thread is marked by a flag that can be changed, and save follows the flag even on
    // the thread that opened the profile.
    config::set_main_thread(false);
    EXPECT_THROW(config::save(), config::Error);
    config::set_main_thread(true);
    // The profile "main" is still current after the refused save, so saving works again once the
    // flag is back.
    EXPECT_NO_THROW(config::save());
}
