// The hexagon: a box around at most one centred child, drawn as a regular flat-topped hexagon
// with an optional border (the level select's round buttons).
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "ui/elements/element.hpp"

namespace qv::ui::elements::hexagon {

struct options : element::options {
    node::NodePtr child_element;
};

class hexagon : public element::element {
public:
    explicit hexagon(const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_style(const node::Style& style) override;
    void set_scale(double scale) override;
    bool process_event(const std::string& name, const node::Args& args) override;
    bool has_mutated() const override { return true; }
    void mutated(bool calculate_layout = true) override;
    node::NodePtr child_element() const override { return child; }
    node::Transform child_frame() override;

    // The corners of the drawn hexagon in the padded space.
    std::vector<double> corners() const;

    node::NodePtr child;
    node::Color background_color;
};

using HexagonPtr = std::shared_ptr<hexagon>;
HexagonPtr create(const options& o = {});

}  // namespace qv::ui::elements::hexagon
