// The quad: a box around at most one child, drawn as a filled four-cornered polygon with an
// optional border. Each corner can be pushed outwards (slanted tabs). With a label or icon
// child and a click handler it is the interface's button.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/elements/element.hpp"

namespace qv::ui::elements::quad {

struct options : element::options {
    node::NodePtr child_element;
    // Outward offsets in unscaled pixels: top-left x, y, top-right x, y, bottom-right x, y,
    // bottom-left x, y. The sign is ignored.
    std::array<double, 8> vertex_offsets{};
};

class quad : public element::element {
public:
    explicit quad(const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_style(const node::Style& style) override;
    void set_scale(double scale) override;
    bool process_event(const std::string& name, const node::Args& args) override;
    bool has_mutated() const override { return true; }
    void mutated(bool calculate_layout = true) override;
    node::NodePtr child_element() const override { return child; }
    node::Transform child_frame() override;

    // Replaces the child (none: an empty box) and lays the box out again.
    void set_child(node::NodePtr child);
    void set_vertex_offsets(const std::array<double, 8>& offsets) { change(vertex_offsets, offsets); }

    node::NodePtr child;
    std::array<double, 8> vertex_offsets{};
    // Corners x, y in the padded space: top-left, top-right, bottom-right, bottom-left.
    std::vector<double> vertices = std::vector<double>(8, 0.0);
    node::Color background_color;
};

using QuadPtr = std::shared_ptr<quad>;
// Makes a quad, adopts its child and applies its own style.
QuadPtr create(const options& o = {});

// Shared by the boxes: a style value of the own style, else the given one.
std::optional<node::Color> own_or_given_color(const element::element& e, const node::Style& given, const char* key);
std::optional<double> own_or_given_number(const element::element& e, const node::Style& given, const char* key);
// Draws a closed shape filled in `fill` with the element's border (when its thickness is not 0).
void draw_box_shape(const element::element& e, const std::vector<double>& corners, const node::Color& fill);

}  // namespace qv::ui::elements::quad
