// The binding row of an input setting: the setting's name, one button per bound key, mouse
// button or screen side, and "+", which asks for a scheme and captures a new binding. Every edit
// goes straight into the list the setting holds (then `config::touch`), so the input gate sees
// it at once; the row never stores the setting with `config::set`.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "async.hpp"
#include "config.hpp"
#include "ui/elements/input.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::overlay::settings::input {

class input_setting : public layout::flex::flex {
public:
    explicit input_setting(const config::SettingDefinition& property);

    // Rebuilds the buttons from the setting's current value.
    void init_bindings();
    // A binding button for (scheme, id).
    elements::quad::QuadPtr new_binding(const std::string& scheme, const platform::Value& id);

    const config::SettingDefinition* property;
    platform::Value schemes;  // the setting's list itself
    layout::collapse::CollapsePtr scheme_select_collapse;
    async::promise::Settle set_scheme;
    layout::flex::FlexPtr item_layout;
    layout::flex::FlexPtr layout;
    elements::quad::QuadPtr add_button;
    // The scheme buttons "keyboard", "mouse", "touch", "cancel".
    std::vector<elements::quad::QuadPtr> scheme_buttons;

private:
    void add_binding();
    void on_binding_click(const elements::quad::QuadPtr& button, const elements::input::InputPtr& element);
    // Each binding element's current id.
    std::map<const elements::input::input*, std::shared_ptr<platform::Value>> element_ids_;
};

using InputSettingPtr = std::shared_ptr<input_setting>;
// `new`: the row of an input setting, built from its current value.
InputSettingPtr create(const config::SettingDefinition& property);

}  // namespace qv::ui::overlay::settings::input
