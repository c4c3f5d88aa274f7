// The one keyboard selection of the UI. Navigation serves one root at a time (the open screen,
// or the root of the overlay that has the focus), moves the selection between selectable nodes
// with the four direction inputs along the rows and columns of flex containers, remembers where
// the selection was in each container and each root, and scrolls the selected node into view.
#pragma once

#include <stdexcept>
#include <string>

#include "ui/node.hpp"

namespace qv::ui::keyboard_navigation {

using node::NodePtr;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

NodePtr get_screen();
void set_screen(const NodePtr& screen);
void select_element(const NodePtr& element, bool call_handlers = true);
void deselect_element(const NodePtr& element);
NodePtr get_selected_element();
void scroll_into_view(const NodePtr& element);
// Moves on "customkeydown" and "customkeyrepeat" of the four directions; never stops the event.
void process_event(const std::string& name, const node::Args& args);
// One step; throws Error for a diagonal, empty or fractional step.
void move(double dx, double dy);

// The first selectable node of a subtree (the node itself when selectable), or null.
NodePtr first_selectable(const NodePtr& node);

}  // namespace qv::ui::keyboard_navigation
