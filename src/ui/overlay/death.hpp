// The death overlay: shown over a recorded attempt whose player died, with the buttons "Retry"
// (element 1) and "Back" (element 2), in that order: the game handler's restart and exit keys
// click them by position. It dims nothing and no outside click closes it.
#pragma once

#include <functional>

#include "ui/layout/flex.hpp"
#include "ui/overlay.hpp"

namespace qv::ui::overlay::death {

struct death_t {
    OverlayPtr overlay;
    layout::flex::FlexPtr layout;

    bool is_open() const { return overlay->is_open; }
    void open() { overlay->open(); }
    void close() { overlay->close(); }
    // Clicks element 1 or 2 of the layout.
    void click(int element);
};
death_t& death();

// What the buttons do (the game screen installs them).
struct Actions {
    std::function<void()> retry;
    std::function<void()> back;
};
void set_actions(Actions actions);

}  // namespace qv::ui::overlay::death
