// The progress bar: a fixed-size bar (100 × 10 at scale 1) filled from the left to
// `percentage`, which the owner writes directly. Under a flex that expands it, it takes the
// offered width (`flex_expand` 1) or height (2).
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "ui/elements/element.hpp"

namespace qv::ui::elements::progress {

struct options : element::options {};

class progress : public element::element {
public:
    explicit progress(const options& o = {});
    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    // The padding starts from 0, not the element default.
    void set_style(const node::Style& style) override;

    double percentage = 0;  // 0 to 100
    node::Color background_color;
};

using ProgressPtr = std::shared_ptr<progress>;
inline ProgressPtr create(const options& o = {}) { return element::create<progress>(o); }

}  // namespace qv::ui::elements::progress
