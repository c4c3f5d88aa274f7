// The two profile selectors at the top of the settings overlay: "Settings Profile:" (files under
// "config/") and "Game Profile:" (databases under "profiles/"). Each shows the current name in a
// button that opens a drop-down `modifyable_list`.
//
// Names typed into them become file names; `name_problem` says why one is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/overlay/settings/modifyable_list.hpp"

namespace qv::ui::overlay::settings::profile_selection {

// The alert text for a name that cannot be a profile file name, empty for a usable one.
std::string name_problem(const std::string& name);

struct selector {
    elements::label::LabelPtr profile_name_label;
    modifyable_list::ListPtr list;
    layout::collapse::CollapsePtr dropdown;
    elements::quad::QuadPtr button;
    node::NodePtr layout;
};

// Game profiles; filled at once with the current profile selected (which reopens it).
// `refresh_scores` runs after each switch (the level select's best-score display).
selector game_profile_selection(std::function<void()> refresh_scores = {});

// Settings profiles; filled at the first layout of its layout. `set_setting` brings a control to
// a loaded value (the settings overlay's `set`).
selector settings_profile_selection(std::function<void(const std::string&, const config::Value&)> set_setting);

}  // namespace qv::ui::overlay::settings::profile_selection
