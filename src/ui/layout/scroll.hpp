// The scroll container: one child shown through a window that moves along one axis. A child
// longer than the area is drawn through an offscreen canvas cut at the container's edges and
// can be moved with the wheel, a touch drag (with a fling) or the scrollbar, which shows while
// the user interacts and then fades. While scrollable the container reports unlimited room
// along its axis, so a growing descendant finds its space here.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/canvas.hpp"
#include "platform/value.hpp"
#include "ui/anim/signal.hpp"
#include "ui/node.hpp"

namespace qv::ui::layout::scroll {

using node::NodePtr;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr double SCROLL_THRESHOLD = 10;

struct options {
    std::string direction = "vertical";
    std::function<void(double offset)> change_handler;
    std::optional<node::Style> style;
};

class scroll : public node::ui_node {
public:
    // Throws Error without a child or for a direction other than "vertical" and "horizontal".
    scroll(NodePtr element, const options& o);

    std::pair<double, double> calculate_layout(double width, double height) override;
    void draw(const node::View* view = nullptr) override;
    bool process_event(const std::string& name, const node::Args& args) override;
    void set_style(const node::Style& style) override;
    void set_scale(double scale) override;
    bool has_mutated() const override { return true; }
    void mutated(bool calculate_layout = true) override;
    NodePtr child_element() const override { return element; }
    bool is_scrollable() const override { return scrollable; }
    void scroll_into_view(double x, double y, double width, double height, bool instant = false) override;
    node::Transform child_frame() override;

    void set_pos(double scroll_pos, bool instant = false);

    NodePtr element;
    std::string direction;
    std::shared_ptr<platform::Canvas> canvas;
    bool scrollable = false;
    std::shared_ptr<anim::signal::Queue> scroll_pos;
    double scroll_target = 0;
    double max_scroll = 0;
    double content_length = 0;
    bool scrollbar_grabbed = false;
    double scrollbar_visibility_timer = -2;
    bool scrollbar_vanish = true;
    node::Color scrollbar_color{1, 1, 1, 1};
    double scrollbar_thickness = 10;
    std::array<double, 4> scrollbar_area{0, 0, 0, 0};
    double scroll_velocity = 0;
    std::pair<double, double> last_mouse_pos{0, 0};
    std::optional<platform::Value> last_finger;
    double last_finger_x = 0, last_finger_y = 0;
    std::optional<std::pair<double, double>> first_touch_pos;
    std::optional<double> last_scroll_value;
    double last_content_length = 0;
    std::function<void(double)> change_handler;
    node::View view{0, 0, 0, 0};
    double last_width = 0, last_height = 0;

private:
    bool vertical() const { return direction == "vertical"; }
    double along(double px, double py) const { return vertical() ? py : px; }
    void mark_interaction();
    void clamp_target();
};

using ScrollPtr = std::shared_ptr<scroll>;
ScrollPtr create(NodePtr element, const options& o = {});

// Set while routing an event once a container scrolled for it; the UI clears it per event.
bool scrolled_already();
void set_scrolled_already(bool v);

// The monotonic clock of the scrollbar's fading (tests install their own).
void set_clock(std::function<double()> now);

}  // namespace qv::ui::layout::scroll
