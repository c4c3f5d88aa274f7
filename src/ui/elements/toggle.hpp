// The toggle: an on/off switch whose knob slides between the ends. A click (or "ui_click")
// switches it; the change handler's result is the click's, so it can stop the event. Always
// selectable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/anim/signal.hpp"
#include "ui/elements/element.hpp"

namespace qv::ui::elements::toggle {

struct options : element::options {
    bool initial_state = false;
    double radius = 16;
    // True stops the event that switched it.
    std::function<bool(bool state)> change_handler;
};

class toggle : public element::element {
public:
    explicit toggle(const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_style(const node::Style& style) override;

    // Switches (animated) and reports; false without a change.
    bool set(bool state);

    bool state;
    double radius;
    std::shared_ptr<anim::signal::Queue> state_indicator_offset;
    node::Color selection_color, light_selection_color, background_color;
    std::function<bool(bool)> change_handler;
};

using TogglePtr = std::shared_ptr<toggle>;
inline TogglePtr create(const options& o = {}) { return element::create<toggle>(o); }

}  // namespace qv::ui::elements::toggle
