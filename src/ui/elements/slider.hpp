// The slider: a track with a round knob that stops at evenly spaced positions 0 to `steps`
// (the highest may be fractional). Keys move it one stop, the wheel moves it while the pointer
// is over it, a press grabs it and the knob follows the pointer until the release, which
// reports the final position once more. Always selectable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/anim/signal.hpp"
#include "ui/elements/element.hpp"

namespace qv::ui::elements::slider {

struct options : element::options {
    double steps = 3;  // number of positions
    double step_size = 40;
    double initial_state = 0;
    double radius = 16;
    std::function<void(double state)> change_handler;
};

class slider : public element::element {
public:
    explicit slider(const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_style(const node::Style& style) override;
    bool process_event(const std::string& name, const node::Args& args) override;

    // Moves the knob (animated) and reports the new state; nothing when it is the current one.
    void set(double state);

    double steps;  // highest position
    double step_size;
    double state;
    double radius;
    node::Color background_color{0.5, 0.5, 0.5, 1};
    node::Color selection_color;
    std::shared_ptr<anim::signal::Queue> position;
    bool grabbed = false;
    std::function<void(double)> change_handler;

private:
    void move_to_pointer();
};

using SliderPtr = std::shared_ptr<slider>;
inline SliderPtr create(const options& o = {}) { return element::create<slider>(o); }

}  // namespace qv::ui::elements::slider
