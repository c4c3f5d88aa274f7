// The on-screen buttons of the game screen: one per polled input (but "left" and "right"),
// made at the first tick that polls it and removed at the first update after a tick that did
// not. Held by mouse or touch they count as pressed; the mouse and touch schemes consult them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::screens::game::controls {

class button : public elements::quad::quad {
public:
    using quad::quad;
    std::string name;
    bool ui_pressing = false;
    bool real_input_state = false;
    bool updated = false;
    bool pressing = false;
};
using ButtonPtr = std::shared_ptr<button>;

struct buttons_t {
    layout::flex::FlexPtr layout;
    std::map<std::string, ButtonPtr> name_map;
    int holding = 0;

    ButtonPtr add(const std::string& name);
    ButtonPtr get(const std::string& name) const;
    bool is_in(double x, double y) const;
    void update();
};
buttons_t& buttons();

// Points the input gate and the input schemes at this thread's registry.
void connect();

}  // namespace qv::ui::screens::game::controls
