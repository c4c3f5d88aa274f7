// The settings overlay built from the shipped setting definitions, with real profile files in a
// temporary save directory.
#include "ui/overlay/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "config.hpp"
#include "config_json.hpp"
#include "game_handler/profile.hpp"
#include "global_config.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/slider.hpp"
#include "ui/elements/toggle.hpp"
#include "ui/overlay/dialog.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "platform/window.hpp"
#include "ui/overlay/settings/input.hpp"
#include "ui/theme.hpp"

namespace {

using namespace qv::test::ui;
namespace settings = qv::ui::overlay::settings;
namespace dialog = qv::ui::overlay::dialog;
namespace config = qv::config;
namespace config_json = qv::config_json;
namespace global_config = qv::global_config;
namespace profile = qv::game_handler::profile;
namespace slider = qv::ui::elements::slider;
namespace toggle = qv::ui::elements::toggle;
namespace label = qv::ui::elements::label;
using qv::platform::Value;

// Drives the settings overlay the way a user would, through clicks, slider positions, search text,
// key presses and profile list actions, and compares the result with the config values, the
// control states and the files on disk. Each test starts the program state in SetUp, then calls
// overlay(), which opens the overlay and hands back its shared object; the helpers look rows and
// controls up in that object by setting name. Changes that the overlay must pick up while it is
// being built therefore have to come before overlay(). The later fixtures reuse this one, adding
// key-only navigation and drawing on a GL context.
class SettingsOverlay : public OverlayTest {
protected:
    void SetUp() override {
        // Set before the base SetUp so that the layout works with this size from the start; the
        // outside click at (1919, 1079) is the last pixel of this window.
        window = {1920, 1080};
        OverlayTest::SetUp();
        start();
    }
    // As the program starts: the profiles of "config.json" opened (a first start makes both).
    void start() {
        // The hooks go in before init(), because init() opens the profiles and the game profile
        // database is closed and opened through them.
        global_config::set_game_profile_hooks({[] { profile::close(); }, [](const std::string& n) { profile::open_or_new(n); }});
        global_config::init();
    }
    settings::Settings& overlay() {
        auto& s = settings::get();
        s.overlay->open();  // the first layout fills the settings profile list
        return s;
    }
    std::shared_ptr<slider::slider> slider_of(const std::string& name) {
        // at() throws for a setting without a control, while a control of another kind gives null.
        // The checks of the control kinds rely on that null.
        return std::dynamic_pointer_cast<slider::slider>(settings::get().controls.at(name));
    }
    std::shared_ptr<toggle::toggle> toggle_of(const std::string& name) {
        return std::dynamic_pointer_cast<toggle::toggle>(settings::get().controls.at(name));
    }
    // The text of the label beside a slider.
    std::string slider_label(const std::string& name) {
        auto row = settings::get().name_layout_map.at(name);
        // In a slider row the label is child 1. A row whose second child is no label gives an
        // empty text, which fails the comparison with an expected one.
        auto l = std::dynamic_pointer_cast<label::label>(row->child_elements()->at(1));
        return l ? l->text_value() : "";
    }
    static bool row_disabled(const std::string& name) {
        auto row = settings::get().name_layout_map.at(name);
        // The disabled flag of child 0 stands for the whole row. If that child is no element the
        // answer is false, the same as for an enabled row.
        auto first = std::dynamic_pointer_cast<el::element>(row->child_elements()->at(0));
        return first && first->disabled;
    }
    std::vector<std::string> save_directory_listing() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(qv::platform::fs::save_directory()))
            out.push_back(e.path().string());
        // The directory iterator promises no order, so the paths are sorted to make two listings
        // comparable. Only paths are collected: an added or removed file shows up, a changed
        // content does not.
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool message_showing(const std::string& text) {
        auto& m = dialog::message_dialog();
        // One message dialog is shared by all callers, so both conditions count: it has to be open
        // now and to carry exactly this text.
        return m.overlay->is_open && m.text->text_value() == text;
    }
    static void dismiss() { dialog::message_dialog().overlay->close(); }
};

TEST_F(SettingsOverlay, RowsPerCategoryAreTheDefinitionsInByteOrder) {
    // Byte order puts digits before letters, so "3D_enabled" leads its category, and a name before
    // the longer names it begins, so "background_preview" precedes "background_preview_has_text".
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"General", {"preload_all_packs"}},
        {"UI", {"area_based_gui_scale", "background_preview", "background_preview_has_text", "gui_scale", "in-game_buttons"}},
        {"Display", {"fps_limit", "fullscreen"}},
        {"Audio",
         {"background_preview_music_volume", "background_preview_sound_volume", "music_speed_mult", "music_volume",
          "play_swap_sound", "sound_volume", "sync_music_to_dm"}},
        {"Gameplay",
         {"3D_enabled", "background", "beatpulse", "black_and_white", "flash", "game_resolution_scale", "invincible",
          "messages", "official_mode", "player_tilt_intensity", "player_trail_alpha", "player_trail_decay",
          "player_trail_has_swap_color", "player_trail_scale", "pulse", "rotation", "shaders", "show_player_trail",
          "show_swap_particles", "swap_blinking_effect", "text_scale"}},
        {"Input",
         {"exit", "focus", "left", "restart", "right", "swap", "ui_backspace", "ui_click", "ui_delete", "ui_down",
          "ui_left", "ui_right", "ui_up"}},
    };
    auto& s = overlay();
    // The overlay maps names to rows; this is the reverse map, needed because the category layouts
    // hold only nodes.
    std::map<nd::ui_node*, std::string> names;
    for (const auto& [n, row] : s.name_layout_map) names[row.get()] = n;
    for (const auto& [category, rows] : expected) {
        auto children = s.category_layouts.at(category)->child_elements();
        ASSERT_TRUE(children);
        std::vector<std::string> got;
        // Child 0 is not a setting row, so the walk starts at 1. A node that name_layout_map
        // doesn't know yields an empty string here and so fails the comparison instead of being
        // passed over.
        for (std::size_t i = 1; i < children->size(); ++i) got.push_back(names[(*children)[i].get()]);
        EXPECT_EQ(got, rows) << category;
    }
    // The kinds.
    EXPECT_TRUE(toggle_of("preload_all_packs"));
    EXPECT_TRUE(slider_of("gui_scale"));
    EXPECT_TRUE(std::dynamic_pointer_cast<settings::input::input_setting>(s.controls.at("left")));
    EXPECT_EQ(s.dropdown_options.at("fullscreen").size(), 3u);
    // These settings are expected to get no row. "player_size" serves again further down as the
    // setting without a setter.
    for (const char* none : {"3D_max_depth", "3D_multiplier", "camera_shake_mult", "player_focus_speed", "player_size",
                             "player_speed", "server_url", "server_http_api_port"})
        EXPECT_EQ(s.name_layout_map.count(none), 0u) << none;
    // The sum follows the categories in their order, 49 rows in all, so a row that landed outside
    // the expected lists would be noticed too.
    EXPECT_EQ(s.all_setting_layouts->size(), 1u + 5 + 2 + 7 + 21 + 13);
}

TEST_F(SettingsOverlay, OfficialModeLocksTheLockedRowsAndReleasesThemAtOnce) {
    overlay();
    const char* locked[] = {"3D_enabled", "background", "beatpulse", "black_and_white", "flash",
                            "invincible", "messages", "pulse", "rotation", "shaders"};
    // The locks are only there while official mode is on, so a different default has to end the
    // test here.
    ASSERT_TRUE(config::get_bool("official_mode"));
    for (const char* n : locked) {
        EXPECT_TRUE(row_disabled(n)) << n;
        // Two separate states are checked: the disabled look of the row, and whether keyboard
        // navigation can stop at its toggle.
        EXPECT_FALSE(toggle_of(n)->selectable) << n;
    }
    EXPECT_FALSE(row_disabled("official_mode"));
    EXPECT_FALSE(row_disabled("show_player_trail"));
    // The click goes through the control, and the rows are read again without closing or reopening
    // the overlay, so the release has to happen within the click.
    toggle_of("official_mode")->click();
    EXPECT_FALSE(config::get_bool("official_mode"));
    for (const char* n : locked) {
        EXPECT_FALSE(row_disabled(n)) << n;
        EXPECT_TRUE(toggle_of(n)->selectable) << n;
    }
}

TEST_F(SettingsOverlay, ThePreviewKindDecidesThePreviewRows) {
    auto& s = overlay();
    const char* dependent[] = {"background_preview_music_volume", "background_preview_sound_volume",
                               "background_preview_has_text"};
    // "minimal" is the starting value, and it shows no preview that the three dependent rows could
    // affect.
    ASSERT_EQ(config::get_string("background_preview"), "minimal");
    for (const char* n : dependent) EXPECT_TRUE(row_disabled(n)) << n;
    // Options are addressed by position; the check below confirms that position 1 stands for
    // "full".
    s.dropdown_options.at("background_preview").at(1)->click();  // "full"
    EXPECT_EQ(config::get_string("background_preview"), "full");
    for (const char* n : dependent) EXPECT_FALSE(row_disabled(n)) << n;
    // This takes the programmatic way instead of a click, and the dependent rows have to follow it
    // just the same.
    settings::set("background_preview", Value("minimal"));
    for (const char* n : dependent) EXPECT_TRUE(row_disabled(n)) << n;
    // A text that is no option changes nothing.
    settings::set("background_preview", Value("fancy"));
    EXPECT_EQ(config::get_string("background_preview"), "minimal");
}

TEST_F(SettingsOverlay, SliderPositionsAndTheirValues) {
    overlay();
    auto fps = slider_of("fps_limit");
    EXPECT_DOUBLE_EQ(fps->steps, 194.2);  // the highest position: 195.2 positions
    // The last position stands for the stored value 0, which the label shows as "Unlimited" and
    // not as a number.
    fps->set(fps->steps);
    EXPECT_EQ(config::get_number("fps_limit"), 0);
    EXPECT_EQ(slider_label("fps_limit"), "Fps limit: Unlimited");
    // One position is worth 5: from 194.2 this goes to 193.2, and 30 + 193.2 * 5 = 996. The
    // fraction in the highest position is kept, so stepping back from the end gives 996 and not a
    // multiple of 5.
    fps->set(fps->state - 1);
    EXPECT_EQ(config::get_number("fps_limit"), 996);
    EXPECT_EQ(slider_label("fps_limit"), "Fps limit: 996");
    // Position 0 is the lowest limit, 30. It must not be mixed up with the value 0, which lies at
    // the other end of the slider.
    fps->set(0);
    EXPECT_EQ(config::get_number("fps_limit"), 30);

    auto decay = slider_of("player_trail_decay");
    decay->set(19);
    EXPECT_EQ(config::get_number("player_trail_decay"), 48);
    // The end has to give 50 exactly, and the label has to show it as a whole number without
    // decimals.
    decay->set(decay->steps);
    EXPECT_EQ(config::get_number("player_trail_decay"), 50);
    EXPECT_EQ(slider_label("player_trail_decay"), "Player trail decay: 50");
}

TEST_F(SettingsOverlay, AStoredZeroFpsLimitOpensAtTheEndAndGuiScaleStepsByATenth) {
    config::set("fps_limit", Value(0));
    config::set("gui_scale", Value(0.5));
    config::save();  // the overlay's first layout opens the profile from its file
    overlay();
    auto fps = slider_of("fps_limit");
    // Placed by plain arithmetic, a stored 0 would come out at (0 - 30) / 5 = -6, in front of the
    // first position. It belongs at the end instead.
    EXPECT_DOUBLE_EQ(fps->state, fps->steps);
    EXPECT_EQ(slider_label("fps_limit"), "Fps limit: Unlimited");
    // Opening the overlay sets the slider, and that must not write another limit over the stored
    // 0.
    EXPECT_EQ(config::get_number("fps_limit"), 0);

    auto scale = slider_of("gui_scale");
    // 0.5 is the lowest scale, so it sits at position 0, and each position adds 0.1.
    EXPECT_EQ(scale->state, 0);
    EXPECT_EQ(slider_label("gui_scale"), "Gui scale: 0.5");
    scale->set(1);
    EXPECT_EQ(slider_label("gui_scale"), "Gui scale: 0.6");
    // Tenths have no exact binary form, so the number is compared with a tolerance while the label
    // has to match to the letter.
    EXPECT_NEAR(config::get_number("gui_scale"), 0.6, 1e-12);
}

TEST_F(SettingsOverlay, AnUnusableRangeGetsNoRow) {
    // get_definitions() gives read-only access; the cast lets the test alter two definitions in
    // place. It has to happen before overlay(), as the rows are made from them.
    auto& defs = const_cast<std::map<std::string, config::SettingDefinition>&>(config::get_definitions());
    defs.at("text_scale").max = 0.1;  // max == min
    // The number of slider positions is the span divided by the step. A step of 0 gives no usable
    // count, and neither does the empty span of "text_scale".
    defs.at("player_tilt_intensity").step = 0;
    // Capturing starts before overlay(), since the messages about left out rows are logged while
    // the overlay is built.
    LogCapture log;
    auto& s = overlay();
    EXPECT_EQ(s.name_layout_map.count("text_scale"), 0u);
    EXPECT_EQ(s.name_layout_map.count("player_tilt_intensity"), 0u);
    // Only the setting's name is looked for in the log, so the wording of the message stays free
    // to change.
    EXPECT_NE(log.text().find("text_scale"), std::string::npos);
    EXPECT_NE(log.text().find("player_tilt_intensity"), std::string::npos);
}

TEST_F(SettingsOverlay, SetReachesTheControlOrLogsTheMissingSetter) {
    overlay();
    settings::set("show_player_trail", Value(true));
    EXPECT_TRUE(config::get_bool("show_player_trail"));
    EXPECT_TRUE(toggle_of("show_player_trail")->state);
    // The trail rows depend on "show_player_trail", so setting it from code also has to enable
    // them.
    EXPECT_FALSE(row_disabled("player_trail_decay"));
    {
        // The block gives this capture its own lifetime, so it has ended before the next one
        // begins.
        LogCapture log;
        settings::set("player_size", Value(3));
        EXPECT_NE(log.text().find("Missing setter for setting: 'player_size'"), std::string::npos);
    }
    // A value of the wrong type: logged, the control shows what `get` gives.
    LogCapture log;
    // Each call hands over a type that the control can't take: a text for a toggle, a bool for a
    // slider and a number for a dropdown.
    settings::set("show_player_trail", Value("yes"));
    settings::set("gui_scale", Value(true));
    settings::set("fullscreen", Value(3));
    EXPECT_NE(log.text().find("show_player_trail"), std::string::npos);
    EXPECT_TRUE(toggle_of("show_player_trail")->state);
    EXPECT_TRUE(config::get_bool("show_player_trail"));
    EXPECT_EQ(config::get_number("gui_scale"), 1);
    EXPECT_EQ(config::get_string("fullscreen"), "windowed");
}

TEST_F(SettingsOverlay, TheSearchShowsMatchingRowsAndHidesTheSymbols) {
    auto& s = overlay();
    s.search->set_text("trail");
    // The change handler is called by hand with the same text, as set_text alone is not relied on
    // to trigger the search.
    s.search->entry_options.change_handler("trail");
    // While a search is active the category column is emptied, as the matching rows are listed
    // without their categories.
    EXPECT_TRUE(s.category_column->elements->empty());
    std::set<std::string> shown;
    // The rows found are turned back into names by comparing pointers. Collecting them in a set
    // means that their order isn't tested, and a node that is no setting row is ignored.
    for (const auto& row : *s.settings_column->elements)
        for (const auto& [n, r] : s.name_layout_map)
            if (r == row) shown.insert(n);
    EXPECT_EQ(shown, (std::set<std::string>{"player_trail_alpha", "player_trail_decay", "player_trail_has_swap_color",
                                            "player_trail_scale", "show_player_trail"}));
    // An empty text ends the search: the column holds the six whole category layouts again, in
    // category order, in place of single rows.
    s.search->entry_options.change_handler("");
    EXPECT_EQ(s.category_column->elements->size(), 6u);
    ASSERT_EQ(s.settings_column->elements->size(), 6u);
    EXPECT_EQ(s.settings_column->elements->at(0), s.category_layouts.at("General"));
    EXPECT_EQ(s.settings_column->elements->at(5), s.category_layouts.at("Input"));
}

TEST_F(SettingsOverlay, TheCloseButtonSavesAndAnOutsideClickDoesNot) {
    auto& s = overlay();
    // The file content before the change is the reference for both ways of closing.
    const auto before = read_native("config/default.json");
    // Without this check a missing file would compare equal to a missing file later on, and the
    // test would prove nothing.
    ASSERT_TRUE(before);
    toggle_of("official_mode")->click();
    // Closed by a click outside: nothing written.
    settle();
    // The bottom right pixel of the 1920 x 1080 window lies outside the overlay. settle() comes
    // first so that the opening animation is over when the click arrives.
    click(1919, 1079);
    EXPECT_FALSE(s.overlay->is_open);
    EXPECT_EQ(read_native("config/default.json"), before);
    // The toggled value was not written but is still held in memory, so reopening and using the
    // close button now has to save it.
    s.overlay->open();
    s.close_button->click();
    EXPECT_FALSE(s.overlay->is_open);
    EXPECT_NE(read_native("config/default.json"), before);
    // A fresh context followed by start() acts as a restart of the program, so the value below can
    // only come from the saved file.
    fresh_context();
    start();
    EXPECT_FALSE(config::get_bool("official_mode"));
}

TEST_F(SettingsOverlay, AddingAProfileSavesTheCurrentOneAndStartsFromDefaults) {
    auto& s = overlay();
    auto& list = *s.settings_profiles.list;
    ASSERT_EQ(list.items, std::vector<std::string>{"default"});
    // Two changes are left unsaved in "default", one made through the control and one straight in
    // the config. Adding a profile has to write both before it switches.
    toggle_of("official_mode")->click();
    config::set("gui_scale", Value(1.5));
    list.new_entry->set_text("B");
    list.new_entry->text = "B";
    list.add_from_entry();
    EXPECT_EQ(list.items, (std::vector<std::string>{"default", "B"}));
    EXPECT_EQ(config::get_profile(), "B");
    // The entry is cleared after a successful add, so pressing add again can't submit the same
    // name.
    EXPECT_EQ(list.new_entry->text, "");
    // Official mode was switched off in "default" just before, so true here shows that "B" starts
    // from the defaults and not from a copy of the current values.
    EXPECT_TRUE(config::get_bool("official_mode"));
    EXPECT_TRUE(toggle_of("official_mode")->state);
    EXPECT_EQ(config::get_number("gui_scale"), 1);
    EXPECT_EQ(s.settings_profiles.profile_name_label->text_value(), "B");
    std::string problem;
    // The saved file is decoded and not compared as text, so only the two values matter, not the
    // other keys or the formatting.
    auto a = config_json::decode_object(*read_native("config/default.json"), problem);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->get(Value("official_mode")), Value(false));
    EXPECT_EQ(a->get(Value("gui_scale")), Value(1.5));
    EXPECT_TRUE(read_native("config/B.json"));
    // The newly selected profile is recorded in the global config as well, which is where the next
    // start takes it from.
    EXPECT_EQ(global_config::settings_profile(), "B");

    // Switching back sets every control from the file and records it in "config.json".
    list.select("default");
    EXPECT_FALSE(config::get_bool("official_mode"));
    EXPECT_FALSE(toggle_of("official_mode")->state);
    // The scale begins at 0.5 with 0.1 per position, so the stored 1.5 is (1.5 - 0.5) / 0.1 = 10.
    EXPECT_DOUBLE_EQ(slider_of("gui_scale")->state, 10);
    EXPECT_NE(read_native("config.json")->find("\"settings_profile\": \"default\""), std::string::npos);
}

TEST_F(SettingsOverlay, DeletingProfilesSelectsTheNeighbourAndKeepsUnsavedChanges) {
    auto& s = overlay();
    auto& list = *s.settings_profiles.list;
    for (const char* n : {"two", "three"}) {
        // Adding also selects, so after the loop "three" is the current profile and "default" has
        // to be selected again.
        list.new_entry->text = n;
        list.add_from_entry();
    }
    ASSERT_EQ(list.items, (std::vector<std::string>{"default", "two", "three"}));
    list.select("default");
    // An unsaved change of the current profile survives the deletion of another one.
    config::set("music_volume", Value(0.25));
    list.ask_delete("two");
    // ask_delete only opens the question; the list and the file change when "yes" is clicked.
    dialog::question_dialog().yes->click();
    EXPECT_EQ(list.items, (std::vector<std::string>{"default", "three"}));
    EXPECT_FALSE(read_native("config/two.json"));
    EXPECT_EQ(config::get_profile(), "default");
    EXPECT_EQ(config::get_number("music_volume"), 0.25);

    // "No" and an outside click keep everything.
    list.ask_delete("three");
    dialog::question_dialog().no->click();
    list.ask_delete("three");
    settle();
    // (1, 1) lies outside the question dialog once its animation has settled. Clicking there has
    // to count as "no".
    click(1, 1);
    EXPECT_FALSE(dialog::question_dialog().overlay->is_open);
    EXPECT_EQ(list.items, (std::vector<std::string>{"default", "three"}));
    EXPECT_TRUE(read_native("config/three.json"));

    // Deleting the first selects the one that became first.
    list.ask_delete("default");
    // This time the deleted profile is the current one, so another has to take its place. "three"
    // moves up to the first position and is loaded.
    dialog::question_dialog().yes->click();
    EXPECT_EQ(list.items, std::vector<std::string>{"three"});
    EXPECT_EQ(config::get_profile(), "three");
    // One profile has to remain, so the request ends in a message and the question isn't even
    // asked.
    list.ask_delete("three");
    EXPECT_TRUE(message_showing("Can't delete the last entry."));
    EXPECT_FALSE(dialog::question_dialog().overlay->is_open);
    EXPECT_TRUE(read_native("config/three.json"));
}

TEST_F(SettingsOverlay, UnusableNamesAreRefusedAndTouchNothing) {
    auto& s = overlay();
    // Both profile lists, settings and game, have to refuse the same names with the same messages.
    for (auto* selector : {&s.settings_profiles, &s.game_profiles}) {
        auto& list = *selector->list;
        // A copy, not a reference, so that it can still be compared after the attempts to add.
        const auto items = list.items;
        // The first existing name is used, as the two lists need not hold the same entries.
        list.new_entry->text = list.items.front();
        list.add_from_entry();
        EXPECT_TRUE(message_showing("Entry with name '" + items.front() + "' already exists."));
        dismiss();
        const auto before = save_directory_listing();
        struct Case {
            // The name is a std::string so that it can hold a NUL: "a\0b" is built with its length
            // 3, since a plain literal would end at the NUL and leave just "a". "../x" breaks two
            // rules, and the expected alert shows that the one about ".." is reported first.
            std::string name, alert;
        } cases[] = {
            {"", "Entry name cannot be empty."},
            {"../x", "This name can't be used for a profile: it contains \"..\"."},
            {"a/b", "This name can't be used for a profile: it contains a path separator."},
            {"a\\b", "This name can't be used for a profile: it contains a path separator."},
            {".", "A profile can't be named '.'."},
            {"..", "A profile can't be named '..'."},
            {std::string("a\0b", 3), "A profile name can't contain a NUL character."},
            {"tab\there", "This name can't be used for a profile: it contains a control character."},
        };
        for (const auto& c : cases) {
            list.new_entry->text = c.name;
            list.add_from_entry();
            EXPECT_TRUE(message_showing(c.alert)) << c.name << ": " << dialog::message_dialog().text->text_value();
            // Closing the message after each case keeps an old alert from passing for the answer
            // to the next name.
            dismiss();
        }
        EXPECT_EQ(list.items, items);
        // The listing covers the save directory with its subdirectories, so a file created under a
        // refused name, even at another level, would be found.
        EXPECT_EQ(save_directory_listing(), before);
    }
}

TEST_F(SettingsOverlay, GameProfilesAreAddedSelectedAndDeletedAsDatabases) {
    auto& s = overlay();
    int refreshes = 0;
    // The score list depends on the game profile, so a switch has to call this. The check below
    // asks for at least one call and leaves the exact number open.
    settings::set_refresh_scores([&] { ++refreshes; });
    auto& list = *s.game_profiles.list;
    ASSERT_EQ(list.items, std::vector<std::string>{"default"});
    EXPECT_TRUE(read_native("profiles/default.db"));
    list.new_entry->text = "second";
    list.add_from_entry();
    EXPECT_TRUE(read_native("profiles/second.db"));
    EXPECT_EQ(profile::get_current_profile(), "second");
    EXPECT_EQ(global_config::game_profile(), "second");
    EXPECT_EQ(s.game_profiles.profile_name_label->text_value(), "second");
    EXPECT_GE(refreshes, 1);
    // "second" is no longer current when it is deleted, so this covers removing the database of a
    // profile that isn't in use.
    list.select("default");
    EXPECT_EQ(profile::get_current_profile(), "default");
    list.ask_delete("second");
    dialog::question_dialog().yes->click();
    EXPECT_FALSE(read_native("profiles/second.db"));
    EXPECT_EQ(list.items, std::vector<std::string>{"default"});
    EXPECT_EQ(profile::get_current_profile(), "default");
}

}  // namespace

namespace {

class SettingsKeys : public SettingsOverlay {
protected:
    // Presses the key until the selection is `target`, at most `limit` times.
    bool move_to(const std::string& key, const nd::NodePtr& target, int limit) {
        for (int i = 0; i < limit; ++i) {
            // The test comes before the press, so a target that is already selected costs no key
            // press. The return after the loop covers the last press.
            if (qv::ui::keyboard_navigation::get_selected_element() == target) return true;
            press(key);
            // An update with no time passed lets the interface take in the key before the
            // selection is read again.
            qv::ui::update(0);
        }
        return qv::ui::keyboard_navigation::get_selected_element() == target;
    }
};

TEST_F(SettingsKeys, OfficialModeIsSwitchedAndSavedWithKeysOnly) {
    auto& s = overlay();
    // One update after opening, so that the overlay is ready for navigation before the first key.
    qv::ui::update(0);
    // Down the rows (the locked ones are skipped) to official mode, switch it, up to the top
    // row and along it to the close button.
    ASSERT_TRUE(move_to("ui_down", toggle_of("official_mode"), 60));
    press("ui_click");
    EXPECT_FALSE(config::get_bool("official_mode"));
    ASSERT_TRUE(move_to("ui_up", s.settings_profiles.button, 60));
    // The profile button and the close button share the top row, so a few steps to the right are
    // enough.
    ASSERT_TRUE(move_to("ui_right", s.close_button, 5));
    press("ui_click");
    EXPECT_FALSE(s.overlay->is_open);
    std::string problem;
    auto saved = config_json::decode_object(*read_native("config/default.json"), problem);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get(Value("official_mode")), Value(false));
    // The overlay closes while the click key is handled, so the release of that key may still
    // reach the screen below. The press itself, or anything else, must not.
    EXPECT_TRUE(screen->events.empty() || screen->events == std::vector<std::string>{"customkeyup"});
}

}  // namespace

namespace {

// The category highlight follows the scroll, which reports its position while drawing.
class SettingsDraw : public SettingsOverlay {
protected:
    void SetUp() override {
        SettingsOverlay::SetUp();
        qv::platform::window::use_offscreen_driver();
        // Skipping in SetUp also skips the test body, so a machine without a GL context reports a
        // skip and not a failure.
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
    }
    void frame() {
        // Each frame is 0.05 s and does both steps, update first. Drawing is what reports the
        // scroll position, so a changed highlight needs further frames to show.
        qv::ui::update(0.05);
        qv::ui::draw();
    }
    static std::vector<std::string> highlighted() {
        std::vector<std::string> out;
        // An indicator counts as highlighted when its colour differs from the plain background,
        // whatever the highlight colour is. The result follows the order of category_names.
        const auto plain = qv::ui::theme::get_color("background_color");
        for (const auto& c : settings::category_names)
            if (settings::get().category_indicators.at(c)->background_color != plain) out.push_back(c);
        return out;
    }
};

TEST_F(SettingsDraw, TheCategoryOfTheScrollPositionIsHighlighted) {
    auto& s = overlay();
    for (int i = 0; i < 10; ++i) frame();
    // If all rows fitted into the view there would be nothing to scroll, and the checks below
    // would have no meaning.
    ASSERT_GT(s.settings_scroll->max_scroll, 0);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"General"});
    EXPECT_EQ(s.category_column->last_selection.lock(), s.category_indicators.at("General"));
    // Ten frames of 0.05 s follow, half a second, which gives the scroll time to arrive before the
    // highlight is read.
    settings::scroll_to_category("Gameplay");
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_GT(s.settings_scroll->scroll_pos->read(), 0);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Gameplay"});
    EXPECT_EQ(s.category_layouts.at("Gameplay")->border_color,
              qv::ui::theme::get_color("transparent_light_selection_color"));
    // Selecting an indicator scrolls there and points navigation into that category.
    qv::ui::keyboard_navigation::select_element(s.category_indicators.at("Input"));
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Input"});
    // The column remembers its last selection, so entering it from the indicators leads into
    // "Input" and not back to the category used before.
    EXPECT_EQ(s.settings_column->last_selection.lock(), s.category_layouts.at("Input"));
}

}  // namespace
