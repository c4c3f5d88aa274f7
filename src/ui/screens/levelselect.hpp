// The level select screen: a top bar (settings button, level search, pack-browser button) above
// three columns: the installed packs, the levels of the chosen pack, and the chosen level's best
// score with its difficulty choice. A first click on a level selects it, a second starts a
// recorded attempt. Built once, at the screen's first opening; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async.hpp"
#include "game_handler/data.hpp"
#include "game_handler/profile.hpp"
#include "platform/value.hpp"
#include "ui/elements/entry.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"

namespace qv::ui::screens::levelselect {

using game_handler::data::LevelRecord;
using game_handler::data::PackPtr;
using game_handler::data::PackRecord;
using platform::Value;

struct State {
    layout::flex::FlexPtr packs;
    layout::scroll::ScrollPtr levels;
    layout::flex::FlexPtr columns;
    layout::flex::FlexPtr top_bar;
    layout::flex::FlexPtr root;
    elements::entry::EntryPtr search;
};

// What the screen uses of the game runtime and the rest of the UI. By default the game handler,
// the game profiles and the UI runtime; tests install their own.
struct Environment {
    std::function<const std::vector<PackPtr>&()> get_packs;
    std::function<void(int version)> set_version;
    std::function<async::promise(std::string pack, std::string level, Value options)> preview_start;
    std::function<async::promise(std::string pack, std::string level, Value options)> record_start;
    std::function<void()> stop;
    std::function<std::optional<std::string>()> current_profile;
    std::function<std::vector<game_handler::profile::ScoreRow>(const std::string& pack, const std::string& level,
                                                               const Value& options)>
        get_scores;
    std::function<void(const std::string& name)> open_screen;
    // An error shown to the player (the alert dialog once there is one).
    std::function<void(const std::string& text)> alert;
    // The gear and download buttons.
    std::function<void()> open_settings;
    std::function<void()> open_pack_browser;
};
Environment& environment();
void set_environment(Environment env);

// Builds the screen (its root); the state is this thread's.
node::NodePtr create();
// The state of the built screen (null before create).
State* state();
// Forgets the built screen and the module states (tests).
void reset();

}  // namespace qv::ui::screens::levelselect
