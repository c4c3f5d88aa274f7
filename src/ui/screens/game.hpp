// The game screen: the running score as a timer in the top-left corner and the row of on-screen
// buttons. Its per-tick hook opens the death overlay when a recorded attempt dies, ends a replay
// (back to the level select, or the program 3 s after the death in replay-viewer mode) and goes
// back to the menu when the game was stopped from elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "async.hpp"
#include "platform/value.hpp"
#include "ui/elements/label.hpp"
#include "ui/node.hpp"

namespace qv::ui::screens::game {

// floor(score × 1000) / 1000 with at least three decimals: 0 -> "0.000", 12.3456 -> "12.345".
std::string format_timer(double score);

// What the screen uses of the game runtime; by default the game handler, the command line and
// the monotonic clock. Tests install their own.
struct Environment {
    std::function<double()> get_score;
    std::function<bool()> is_dead;
    std::function<bool()> is_replaying;
    std::function<bool()> is_running;
    std::function<void()> stop;
    std::function<async::promise()> retry;
    // preview_start with resume set.
    std::function<void()> resume_as_preview;
    std::function<void(const std::string& name)> open_screen;
    std::function<void()> refresh_score;
    std::function<bool()> render;
    std::function<bool()> replay_viewer;
    std::function<double()> now;
    std::function<void()> quit;
};
void set_environment(Environment env);

// Builds the screen and installs the hook; the root is the screen.
node::NodePtr create();
void onupdate();
elements::label::LabelPtr timer_label();
// Closes the death overlay, resumes the game as background when asked, opens the level select.
void back_to_menu(bool resume);

}  // namespace qv::ui::screens::game
