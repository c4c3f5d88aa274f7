/*
 * Builds the two profile selectors and turns the events of their lists into profile operations.
 * Both go through `build`, which puts a title beside a column of a button showing the current name
 * and the drop-down list that the button toggles. The list callbacks are made before the label
 * exists, so they reach it through a shared cell that is filled once `build` has returned. Game
 * profiles are listed at once, while settings profiles wait for the first layout of their row.
 */
#include "ui/overlay/settings/profile_selection.hpp"

#include <algorithm>
#include <vector>

#include "game_handler/profile.hpp"
#include "global_config.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::overlay::settings::profile_selection {

namespace {

namespace el = elements;
namespace profile = game_handler::profile;

// Remeasures the label after the text change, since the new name can be wider or narrower than the
// old one.
void show_name(const el::label::LabelPtr& label, const std::string& name) {
    label->set_raw_text(name);
    label->changed = true;
    label->update_size();
}

// A row "title" + a column of the name button and the drop-down; `first_layout` runs once,
// before the first layout.
class selector_layout : public layout::flex::flex {
public:
    using flex::flex;
    std::pair<double, double> calculate_layout(double w, double h) override {
        if (first_layout) {
            // The hook is taken out and cleared before it runs, so a layout started from inside it
            // can't run it a second time. The explicit nullptr is needed because a moved-from
            // std::function has an unspecified value.
            auto f = std::move(first_layout);
            first_layout = nullptr;
            f();
        }
        return flex::calculate_layout(w, h);
    }
    std::function<void()> first_layout;
};

selector build(const std::string& title, modifyable_list::callbacks cb, const std::string& current) {
    selector s;
    s.profile_name_label = el::label::create(current);
    // Set here for both selectors, replacing whatever the caller had put in `name_check`.
    cb.name_check = name_problem;
    s.list = modifyable_list::create(std::move(cb));
    s.dropdown = layout::collapse::create(s.list->layout);
    el::quad::options bo;
    bo.selectable = true;
    bo.child_element = s.profile_name_label;
    // The click handler holds the drop-down weakly, so the button doesn't keep its sibling alive;
    // a click after the drop-down is gone does nothing.
    std::weak_ptr<layout::collapse::collapse> weak = s.dropdown;
    bo.click_handler = [weak](el::element::element&) {
        if (auto d = weak.lock()) d->toggle();
        return true;
    };
    s.button = el::quad::create(bo);
    layout::flex::options co;
    co.direction = "column";
    auto column = layout::flex::create(node::NodeList{s.button, s.dropdown}, co);
    layout::flex::options ro;
    ro.align_items = "center";
    // Constructed directly instead of with `flex::create`, because the row has to be a
    // `selector_layout` for `first_layout` to work.
    auto row = std::make_shared<selector_layout>(
        std::make_shared<node::NodeList>(node::NodeList{el::label::create(title), column}), ro);
    row->mutated(false);
    s.layout = row;
    return s;
}

}  // namespace

std::string name_problem(const std::string& name) {
    if (name == "." || name == "..") return "A profile can't be named '" + name + "'.";
    // Tested before the general check, whose message is read as a C string and would end at a NUL
    // inside it.
    if (name.find('\0') != std::string::npos) return "A profile name can't contain a NUL character.";
    if (!config::is_valid_profile_name(name)) {
        try {
            config::check_profile_name(name);
        } catch (const config::Error& e) {
            // "invalid profile name '…': why" -> the reason alone (the name may not be printable).
            std::string why = e.what();
            // Searched from the end because the name itself may contain the same three characters:
            // "invalid profile name 'a': b': too long" gives "too long", not "b': too long".
            const auto colon = why.rfind("': ");
            if (colon != std::string::npos) why = why.substr(colon + 3);
            return "This name can't be used for a profile: " + why + ".";
        }
    }
    return {};
}

selector game_profile_selection(std::function<void()> refresh_scores) {
    // An empty cell shared with the selection callback, which is moved into the list before the
    // label can be handed to it.
    auto label = std::make_shared<el::label::LabelPtr>();
    modifyable_list::callbacks cb;
    cb.deletion = [](const std::string& name) {
        // `delete_profile` takes no name and so can't be told which profile is meant; the one to
        // delete has to be opened first.
        profile::open_or_new(name);
        profile::delete_profile();
    };
    cb.selection = [label, refresh_scores](const std::string& name) {
        global_config::set_game_profile(name);
        if (*label) show_name(*label, name);
        if (refresh_scores) refresh_scores();
    };
    cb.addition = [](const std::string& name) {
        const auto names = profile::list();
        // Adding a name that already exists changes nothing here, so the existing profile isn't
        // touched.
        if (std::find(names.begin(), names.end(), name) != names.end()) return;
        global_config::set_game_profile(name);
    };
    const auto current = profile::get_current_profile();
    // Without a current profile the button starts with an empty text, and the list falls back to
    // its first name.
    selector s = build("Game Profile:", std::move(cb), current.value_or(""));
    *label = s.profile_name_label;
    // The label cell has to be filled before this call: selecting a name runs the selection
    // callback, which shows the name through that cell.
    s.list->set(profile::list(), current);
    return s;
}

selector settings_profile_selection(std::function<void(const std::string&, const config::Value&)> set_setting) {
    auto label = std::make_shared<el::label::LabelPtr>();
    modifyable_list::callbacks cb;
    cb.deletion = [](const std::string& name) {
        // The current profile keeps its unsaved changes: the deletion resets every value.
        const auto current = config::get_profile();
        // With "a" current, deleting "b" first saves "a", while deleting "a" itself saves nothing.
        // A current profile that is no longer listed is skipped too, so it isn't written back.
        if (current && *current != name) {
            const auto names = config::list_profiles();
            if (std::find(names.begin(), names.end(), *current) != names.end()) config::save();
        }
        config::delete_profile(name);
    };
    cb.selection = [label, set_setting](const std::string& name) {
        const auto current = config::get_profile();
        const auto names = config::list_profiles();
        // The save has to come before the switch below, while the values in memory still belong to
        // the old profile. Selecting the current profile again saves nothing, and neither does a
        // switch away from a profile that was just deleted.
        if (current && *current != name && std::find(names.begin(), names.end(), *current) != names.end())
            config::save();
        global_config::set_settings_profile(name);
        // By name, so every control is set in the same order; a copy, since setters store values.
        const config::Values values = config::get_all();
        if (set_setting)
            for (const auto& [setting, value] : values) set_setting(setting, value);
        // The label cell is still empty if a selection happens before `build` has returned, hence
        // the test.
        if (*label) show_name(*label, name);
    };
    cb.addition = [](const std::string& name) {
        const auto names = config::list_profiles();
        if (std::find(names.begin(), names.end(), name) != names.end()) return;
        // The order matters: the current profile is saved while its values are still in memory,
        // then they are reset, and only then is the new profile created, so that it starts from
        // the defaults.
        if (config::get_profile()) config::save();
        config::set_defaults();
        config::create_profile(name);
    };
    selector s = build("Settings Profile:", std::move(cb), config::get_profile().value_or(""));
    *label = s.profile_name_label;
    // The hook doesn't own the list. If the list is gone before the first layout, the row is laid
    // out without filling it.
    std::weak_ptr<modifyable_list::modifyable_list> weak = s.list;
    // The cast is valid because `build` makes every `layout` a `selector_layout`.
    std::static_pointer_cast<selector_layout>(s.layout)->first_layout = [weak] {
        if (auto l = weak.lock()) l->set(config::list_profiles(), config::get_profile());
    };
    return s;
}

}  // namespace qv::ui::overlay::settings::profile_selection
