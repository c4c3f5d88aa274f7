// The UI's entry point for the rest of the program: the open screen, the GUI scale that fits
// the screen and every overlay to the UI area (the window, or the game's area while a game
// runs), the routing of every window event and synthetic key event through the UI, and the
// per-frame update and drawing. Module state lives in the thread's context.
//
// Screens are registered by name with a builder that runs once, at the screen's first opening;
// the root it builds is kept for the whole run.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "services.hpp"
#include "ui/node.hpp"

namespace qv::ui {

using node::Args;
using node::NodePtr;
using node::Transform;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers (or replaces) the builder of a screen. "loading", "levelselect" and "game" start
// as empty screens until their modules register themselves.
void register_screen(const std::string& name, std::function<NodePtr()> build);

// Installs the change handlers of `gui_scale` and `area_based_gui_scale` and the receivers of
// key repeat; called once per thread that runs the UI (the service does it).
void load();

void open_screen(const std::string& name);
NodePtr get_screen();
void process_event(const std::string& name, const Args& args = {});
void update(double dt);
void draw();

// The node that receives the next "mousereleased" alone.
void set_grabbed(const NodePtr& node);
NodePtr get_grabbed();

// `extra_element`: a node that sees every event before everything else.
void set_extra_element(const NodePtr& node);
NodePtr get_extra_element();

// Fits a root node to the UI area with the GUI scale; `layout_transform` is the transform that
// places it (the screen transform for the current screen, an overlay's own `_transform`).
void calculate_full_layout(Transform& layout_transform, const NodePtr& layout);
void set_scale(double scale);
std::pair<double, double> get_dimensions();

// The overlay list as the runtime drives it (set by the overlay module).
struct Overlays {
    std::function<void()> update_layout;
    // Most recently opened first; true when an overlay consumed the event.
    std::function<bool(const std::string& name, const Args& args)> process_event;
    std::function<void()> draw;
};
void set_overlays(Overlays overlays);

// What the UI reads of the game runtime and the window; by default the game handler and the
// window. Tests install their own.
struct Environment {
    std::function<bool()> is_running;
    std::function<std::pair<double, double>()> game_dimensions;
    std::function<std::pair<double, double>()> game_position;
    std::function<std::pair<double, double>()> window_size;
    // Receives the key edges after the UI (the game handler's process_event).
    std::function<void(const std::string& name, const Args& args)> game_process_event;
};
void set_environment(Environment env);

// The level select's background preview as the main loop draws it (set by the screens).
struct BackgroundPreview {
    std::function<bool()> active;
    std::function<void()> draw;
};
void set_background_preview(BackgroundPreview preview);

// The UI as the frame's service.
class Service : public services::Ui {
public:
    Service();
    void open_screen(const std::string& name) override;
    void update(double dt) override;
    void draw() override;
    void process_event(const std::string& name, const std::vector<platform::Value>& args) override;
    bool preview_active() override;
    void draw_preview() override;
};

}  // namespace qv::ui
