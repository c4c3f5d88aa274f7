// The collapse container: one child folded away and unfolded along one axis with an animation.
// Its length runs between 0 (closed) and the child's length (open); the child stays in place
// and is cut off at the current length by drawing it through an offscreen canvas. While the
// length changes, the container and its ancestors are laid out again every frame.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/canvas.hpp"
#include "ui/anim/signal.hpp"
#include "ui/node.hpp"

namespace qv::ui::layout::collapse {

using node::NodePtr;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct options {
    std::string direction = "vertical";
    double duration = 0.2;
    std::optional<node::Style> style;
};

class collapse : public node::ui_node {
public:
    // Throws Error without a child or for a direction other than "vertical" and "horizontal".
    collapse(NodePtr element, const options& o);

    std::pair<double, double> calculate_layout(double width, double height) override;
    void draw(const node::View* view = nullptr) override;
    bool process_event(const std::string& name, const node::Args& args) override;
    void set_style(const node::Style& style) override;
    void set_scale(double scale) override;
    bool has_mutated() const override { return true; }
    void mutated(bool calculate_layout = true) override;
    NodePtr child_element() const override { return element; }
    bool hides_child() const override { return !is_open; }

    // No argument: flips the state.
    void toggle(std::optional<bool> open = std::nullopt);
    bool fully_open() const;

    NodePtr element;
    std::string direction;
    std::shared_ptr<platform::Canvas> canvas;
    std::shared_ptr<anim::signal::Queue> pos;
    double last_pos = 0;
    bool is_open = false;
    double duration;
    std::optional<double> content_length, content_thickness;

private:
    bool vertical() const { return direction == "vertical"; }
};

using CollapsePtr = std::shared_ptr<collapse>;
CollapsePtr create(NodePtr element, const options& o = {});

}  // namespace qv::ui::layout::collapse
