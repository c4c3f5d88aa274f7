/*
 * Keeps one selected node and one served root as weak pointers, so neither is kept alive from
 * here. A direction key becomes a move, which climbs the tree until a flex container runs along
 * the wanted axis, steps to the sibling there and descends to a selectable node. Selecting a node
 * also records the path to it in its ancestors, and a later descent follows that path.
 */
#include "ui/keyboard_navigation.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"

namespace qv::ui::keyboard_navigation {

namespace {

struct State {
    std::weak_ptr<node::ui_node> screen;
    std::weak_ptr<node::ui_node> selected;
};

State& state() { return local<State>(); }

// One step from a node along an axis.
NodePtr step(const NodePtr& from, const std::string& axis, long long n) {
    NodePtr parent = from->get_parent();
    if (!parent) return nullptr;
    const std::string* dir = parent->flex_direction();
    if (dir && *dir == axis) {
        if (auto list = parent->child_elements()) {
            // `parent_index` counts from 1: from child 2 with n = 1 the index is 3, which is list
            // entry 2. Past either end the search goes on from the parent, as if the whole
            // container were stepping.
            const long long index = from->parent_index + n;
            if (index >= 1 && index <= static_cast<long long>(list->size())) {
                const NodePtr& sibling = (*list)[static_cast<std::size_t>(index - 1)];
                NodePtr first = first_selectable(sibling);
                // A sibling without a selectable node is still returned, so that `move` can step
                // on from it.
                return first ? first : sibling;
            }
        }
    }
    NodePtr up = step(parent, axis, n);
    if (!up) return nullptr;
    NodePtr first = first_selectable(up);
    return first ? first : up;
}

}  // namespace

NodePtr first_selectable(const NodePtr& node) {
    if (!node) return nullptr;
    if (node->selectable) return node;
    if (auto list = node->child_elements()) {
        // Only while it is still shown there: a search or a removal may have taken it out.
        if (NodePtr last = node->last_selection.lock(); last && std::find(list->begin(), list->end(), last) != list->end()) {
            if (NodePtr f = first_selectable(last)) return f;
        }
        for (const NodePtr& child : *list) {
            if (NodePtr f = first_selectable(child)) return f;
        }
        return nullptr;
    }
    if (NodePtr child = node->child_element()) {
        // A container that hides its child, such as a closed collapse, offers nothing to select.
        if (!node->hides_child()) return first_selectable(child);
    }
    return nullptr;
}

NodePtr get_screen() { return state().screen.lock(); }

void set_screen(const NodePtr& screen) {
    State& s = state();
    // The old root must take its selection before the deselection below clears it.
    if (NodePtr current = s.screen.lock()) current->last_selected_element = s.selected;
    s.screen = screen;
    if (screen) {
        select_element(nullptr);
        if (NodePtr last = screen->last_selected_element.lock()) select_element(last);
    }
}

void select_element(const NodePtr& element, bool call_handlers) {
    State& s = state();
    NodePtr current = s.selected.lock();
    // Selecting the same node again ends here, so handlers run only on a real change.
    if (current == element) return;
    if (current) {
        current->selected = false;
        if (call_handlers) current->selection_changed();
    }
    s.selected = element;
    if (!element) return;
    element->selected = true;
    if (call_handlers) element->selection_changed();
    NodePtr child = element;
    // Each ancestor with a child list stores its direct child on the path, not the element,
    // because `first_selectable` looks the stored node up in that list.
    for (NodePtr p = element->get_parent(); p; child = p, p = p->get_parent()) {
        if (p->child_elements()) p->last_selection = child;
    }
    scroll_into_view(element);
}

void deselect_element(const NodePtr& element) {
    if (state().selected.lock() == element) select_element(nullptr);
}

NodePtr get_selected_element() { return state().selected.lock(); }

void scroll_into_view(const NodePtr& element) {
    if (!element) return;
    // The element's origin is carried up one frame per ancestor, so each scrollable one gets the
    // point in its own content's coordinates, before its own transforms are applied.
    auto p = element->_transform.apply(0, 0);
    p = element->transform.transformPoint(p.first, p.second);
    for (NodePtr a = element->get_parent(); a; a = a->get_parent()) {
        if (a->is_scrollable()) a->scroll_into_view(p.first, p.second, element->width, element->height);
        p = a->_transform.apply(p.first, p.second);
        p = a->transform.transformPoint(p.first, p.second);
    }
}

void process_event(const std::string& name, const node::Args& args) {
    if (name != "customkeydown" && name != "customkeyrepeat") return;
    if (args.empty() || !args[0].is_string()) return;
    const std::string& key = args[0].as_string();
    if (key == "ui_left") move(-1, 0);
    else if (key == "ui_right") move(1, 0);
    else if (key == "ui_up") move(0, -1);
    else if (key == "ui_down") move(0, 1);
}

void move(double dx, double dy) {
    if (dx != 0 && dy != 0) throw Error("keyboard navigation can only move in one direction at a time");
    if (dx == 0 && dy == 0) throw Error("keyboard navigation move called without movement");
    if (std::floor(dx) != dx || std::floor(dy) != dy)
        throw Error("keyboard navigation can only move whole elements at a time");
    NodePtr target;
    NodePtr current = state().selected.lock();
    if (!current) {
        // With nothing selected, any direction picks the first selectable node of the root.
        target = first_selectable(get_screen());
    } else {
        const std::string axis = dx != 0 ? "row" : "column";
        const auto n = static_cast<long long>(dx != 0 ? dx : dy);
        NodePtr last_selectable;
        NodePtr node = current;
        // Passes over nodes that cannot be selected, such as a label between two buttons. If the
        // walk runs out, the target is the current node and the selection stays.
        for (;;) {
            if (node->selectable) last_selectable = node;
            node = step(node, axis, n);
            if (!node || node->selectable) break;
        }
        target = node && node->selectable ? node : last_selectable;
    }
    if (target) select_element(target);
}

}  // namespace qv::ui::keyboard_navigation
