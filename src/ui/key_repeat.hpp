// Turns the held state of the UI inputs into synthetic key events once per frame: an edge
// ("customkeydown", "customkeyup") when an input goes down or up, sent to the UI and then to
// the game runtime, and "customkeyrepeat" to the UI while it is held. The states are read
// through the input gate, so while a level is recorded their changes go into the replay, and
// while one is replayed the recorded states are used.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "ui/node.hpp"

namespace qv::ui::key_repeat {

inline constexpr std::array<const char*, 9> inputs = {"ui_up",        "ui_down",   "ui_left", "ui_right", "ui_click",
                                                      "ui_backspace", "ui_delete", "exit",    "restart"};

using Receiver = std::function<void(const std::string& name, const node::Args& args)>;

// The receivers of the events: the UI runtime and the game runtime (edges only).
void set_receivers(Receiver ui, Receiver game);
void update(double dt);

}  // namespace qv::ui::key_repeat
