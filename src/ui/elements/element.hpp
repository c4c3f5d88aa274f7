// The base class of every widget. A kind derives from `element`, passes the options to its
// constructor and supplies two hooks: `calculate_element_layout` (inner size for an inner area)
// and `draw_element`. Make instances with `create<Kind>(...)`, which applies the own style
// through the kind's `set_style` once the object is complete.
//
// Module state (per thread): the one held element of the UI.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/node.hpp"

namespace qv::ui::elements::element {

using node::Args;
using node::Color;
using node::Style;
using node::View;

class element;

struct options {
    std::optional<Style> style;
    std::optional<std::string> align;
    bool selectable = false;
    std::function<void(element&)> selection_handler;  // default: the theme's
    std::function<bool(element&)> click_handler;      // true stops the event
    std::function<void(element&, bool)> hold_handler;
    std::function<std::pair<double, double>(double, double)> limit_area;
    bool deselect_on_disable = true;
};

class element : public node::ui_node {
public:
    explicit element(const options& o = {});

    // --- hooks of a kind
    // Inner size for the inner area (offered area less the padding); none: the kind has no
    // layout of its own.
    virtual std::optional<std::pair<double, double>> calculate_element_layout(double width, double height);
    virtual void draw_element(const View* view) {}

    // --- node operations
    std::pair<double, double> calculate_layout(double width, double height) override;
    void draw(const View* view = nullptr) override;
    bool process_event(const std::string& name, const Args& args) override;
    void set_style(const Style& style) override;
    void set_scale(double scale) override;
    std::optional<double> padding_value() const override { return padding_; }
    void selection_changed() override;

    // A simulated click: selects the element first when asked and it is not selected.
    void click(bool should_select = true);
    // Whether the element's root is the node keyboard navigation serves.
    bool check_screen();

    double padding() const { return padding_; }
    void set_padding(double p) { change(padding_, p); }

    // The own style given at creation (`style` holds it as well).
    bool has_own_style = false;
    Color color;
    std::function<void(element&)> selection_handler;
    std::function<bool(element&)> click_handler;
    std::function<void(element&, bool)> hold_handler;
    std::function<std::pair<double, double>(double, double)> limit_area;
    bool is_mouse_over = false;
    double local_mouse_x = 0, local_mouse_y = 0;
    bool disabled = false;
    bool deselect_on_disable = true;
    bool was_selectable = false;
    // Drawn by boxes; the theme's selection handler sets them.
    std::optional<Color> border_color;
    std::optional<double> border_thickness;

private:
    double padding_ = 8;
};

using ElementPtr = std::shared_ptr<element>;

// Makes a kind's instance and applies its own style (given in its options) with its set_style.
template <class T, class... A>
std::shared_ptr<T> create(A&&... args) {
    auto p = std::make_shared<T>(std::forward<A>(args)...);
    if (p->has_own_style) {
        const Style own = p->style;
        p->set_style(own);
    }
    return p;
}

// The held element (a mouse button or "ui_click" is held on it), or null.
ElementPtr get_held();
// Ends the old hold (its handler gets false) and starts the new one (true).
void set_held(const ElementPtr& e);

}  // namespace qv::ui::elements::element
