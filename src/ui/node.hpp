// The node interface of the retained UI tree. Every node, leaf widget or container, lays itself
// out in the area its parent offers and caches the result until something changes, draws under
// its parent's drawing transform plus its own two transforms (`_transform`, the placement its
// parent's layout gives it, and `transform`, the animated one its owner moves), and takes the
// events the UI routes down the tree. Nodes are shared; a node refers to its parent weakly.
//
// Layout and event routing need no GL context: they only read the drawing transform.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/graphics.hpp"
#include "platform/value.hpp"
#include "ui/anim/transform.hpp"

namespace qv::ui::node {

using platform::graphics::Transform;
using Color = std::array<double, 4>;  // red, green, blue, alpha in 0..1
// The visible rectangle x1, y1, x2, y2 in the coordinates of the current render target.
using View = std::array<double, 4>;
// An event's values after its name (window pixels, key names, ...).
using Args = std::vector<platform::Value>;

// A style record: `padding` (unscaled pixels), `color`, `disabled`, and whatever keys the widget
// kinds read (`background_color`, `border_color`, `scrollbar_thickness`, ...).
using StyleValue = std::variant<bool, double, Color, std::string>;
using Style = std::map<std::string, StyleValue>;
std::optional<double> style_number(const Style& s, const std::string& key);
std::optional<bool> style_bool(const Style& s, const std::string& key);
std::optional<Color> style_color(const Style& s, const std::string& key);

class ui_node;
using NodePtr = std::shared_ptr<ui_node>;
using NodeList = std::vector<NodePtr>;
// A container's child list is shared: callers keep it and edit it in place.
using NodeListPtr = std::shared_ptr<NodeList>;

// A container's `prevent_child_expand`: any value but none makes its children report no room.
enum class PreventExpand { none, horizontal, vertical, all };

class ui_node : public std::enable_shared_from_this<ui_node> {
public:
    virtual ~ui_node() = default;

    // --- the operations every node has
    // Lays out in the offered area; the cached size when the area is the last one and nothing
    // changed.
    virtual std::pair<double, double> calculate_layout(double width, double height) = 0;
    virtual void draw(const View* view = nullptr) = 0;
    // True stops the event. Called with the drawing transform at the parent's frame.
    virtual bool process_event(const std::string& name, const Args& args) = 0;
    virtual void set_style(const Style& style) = 0;
    virtual void set_scale(double scale) = 0;
    // Containers and boxes: recompute after a child changed size or the children changed.
    virtual bool has_mutated() const { return false; }
    virtual void mutated(bool calculate_layout = true) {}

    // --- what routing, navigation and search read of the tree
    // A flex's `elements` (null for other nodes).
    virtual NodeListPtr child_elements() const { return nullptr; }
    // The single child `element` of boxes, scroll and collapse containers.
    virtual NodePtr child_element() const { return nullptr; }
    // A flex's `direction` ("row" or "column").
    virtual const std::string* flex_direction() const { return nullptr; }
    // A closed collapse container keeps its child from navigation.
    virtual bool hides_child() const { return false; }
    virtual bool is_scrollable() const { return false; }
    virtual void scroll_into_view(double x, double y, double width, double height, bool instant = false) {}
    // An element's padding (unscaled), read by a flex aligning relative to its parent.
    virtual std::optional<double> padding_value() const { return std::nullopt; }
    // The transform this node applies before passing an event to its child or children:
    // `_transform` then `transform` (a scroll container also moves by its offset).
    virtual Transform child_frame();
    // Labels: the searched text and its highlights (1-based inclusive byte ranges).
    virtual const std::string* raw_text() const { return nullptr; }
    virtual std::vector<std::pair<std::size_t, std::size_t>>* highlights() { return nullptr; }
    // Called after `selected` changed (an element calls its selection handler).
    virtual void selection_changed() {}

    // Lays the node out again after its content changed and lets the tree take up the change.
    void update_size();
    // Zeroes the room to grow when the parent prevents child growth.
    void _update_child_expand();
    NodePtr get_root();
    NodePtr get_parent() const { return parent.lock(); }
    double scale() const { return scale_; }

    // --- fields
    std::weak_ptr<ui_node> parent;
    int parent_index = 0;  // 1-based position in a flex parent's `elements`; 0 when none
    double width = 0, height = 0;
    double last_available_width = 0, last_available_height = 0;
    bool changed = true;
    Style style;
    anim::transform::animated_transform transform;
    Transform _transform;
    double expandable_x = 0, expandable_y = 0;
    PreventExpand prevent_child_expand = PreventExpand::none;
    double x = 0, y = 0;
    int flex_expand = 0;  // 1: fill the offered width, 2: the offered height; 0: absent
    std::optional<std::string> align;
    std::weak_ptr<ui_node> last_selection;
    std::weak_ptr<ui_node> last_space_maker;
    std::weak_ptr<ui_node> last_selected_element;  // on a root navigation served
    bool selectable = false;
    bool selected = false;
    bool was_drawn = false;

protected:
    // Assigns a change-mapped property: marks the node changed only for a different value.
    template <class T, class U>
    void change(T& field, U&& value) {
        if (!(field == value)) {
            field = std::forward<U>(value);
            changed = true;
        }
    }
    double scale_ = 1;
};

}  // namespace qv::ui::node
