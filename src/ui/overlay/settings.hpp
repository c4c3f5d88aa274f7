// The settings overlay: every setting with a control, in rows generated once from the setting
// definitions, grouped by category with a column of category symbols that scroll the list and
// show where it stands; a search field; the settings and game profile selectors; the close
// button, which closes the overlay and saves the settings profile.
//
// Module state (per thread): everything, built at the first `get`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "ui/elements/entry.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/overlay.hpp"
#include "ui/overlay/settings/profile_selection.hpp"

namespace qv::ui::overlay::settings {

inline const std::vector<std::string> category_names = {"General", "UI", "Display", "Audio", "Gameplay", "Input"};
const std::map<std::string, std::string>& category_icons();

struct Settings {
    OverlayPtr overlay;
    std::map<std::string, node::NodePtr> name_layout_map;
    node::NodeListPtr all_setting_layouts;
    std::map<std::string, std::vector<const config::SettingDefinition*>> dependency_setting_map;
    std::vector<std::function<void()>> disabled_updaters;
    std::map<std::string, std::function<void(const config::Value&)>> gui_setters;
    std::map<std::string, elements::quad::QuadPtr> category_layouts;
    std::map<std::string, elements::quad::QuadPtr> category_indicators;
    layout::flex::FlexPtr settings_column;
    layout::scroll::ScrollPtr settings_scroll;
    layout::flex::FlexPtr category_column;
    layout::scroll::ScrollPtr category_scroll;
    elements::entry::EntryPtr search;
    elements::quad::QuadPtr close_button;
    layout::flex::FlexPtr content;
    profile_selection::selector settings_profiles, game_profiles;
    // Each row's control, for tests and the keyboard: the toggle, slider, drop-down button or
    // binding row of a setting.
    std::map<std::string, node::NodePtr> controls;
    // A drop-down's option buttons in list order.
    std::map<std::string, std::vector<elements::quad::QuadPtr>> dropdown_options;
    // Run after each game profile switch (the level select's score display).
    std::function<void()> refresh_scores;
};

// The overlay's state, built at first use.
Settings& get();
// The overlay object.
OverlayPtr settings();
// Brings the setting's control to the value and applies it; logs a setting without control.
void set(const std::string& name, const config::Value& value);
void scroll_to_category(const std::string& name);
// Where the level select hooks its best-score refresh.
void set_refresh_scores(std::function<void()> hook);

}  // namespace qv::ui::overlay::settings
